// Whole-block answers of the block-range page sent as the block is stored: the stored pieces go
// out straight from the data file, neither decoded nor encoded again.
#ifndef PELYXCPP_STORED_ANSWER_H
#define PELYXCPP_STORED_ANSWER_H

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"
#include "pelyxcpp/net/pelyx_socket.h"
#include "pelyxcpp/net/pelyx_socket_server.h"

namespace PelyxCpp {

// Sends the answer to a request of the whole block of field at time with codec when the block's
// stored pieces are exactly what the page sends: for raw answers (codec empty or "raw") samples
// stored raw, with bits stored raw or all valid; for "zip" answers samples stored as a "zip"
// payload, with bits stored as one, stored raw (the codec could not shrink them) or all valid.
// The store encodes with the same codec call on the same bytes as the page, so the answer is
// the page's byte for byte. False, with nothing sent, for any other block or request.
bool SendStoredBlock(SocketServer& server, const SmartPtr<Socket>& socket, PelyxFile* file,
                     PelyxField* field, PelyxAddress block, float time, const String& codec);

}  // namespace PelyxCpp

#endif
