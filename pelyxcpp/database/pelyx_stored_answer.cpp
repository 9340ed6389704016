// Whole-block answers from the stored pieces.
#include "pelyx_stored_answer.h"

#include <string.h>

#include <memory>
#include <string>

#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/database/pelyx_server.h"
#include "pelyxcpp/image/pelyx_image.h"
#include "pelyxcpp/net/pelyx_answer.h"

namespace PelyxCpp {

namespace {

// The bits of a block whose samples are all valid as the page sends them: raw (codec empty),
// or as the codec gives them.
bool AllValidBits(const String& codec, const PelyxFile* file, const PelyxField* field,
                  std::string& out) {
  MemoryBlock bits, packed;
  if (!bits.resize(field->bitfielddim, __FILE__, __LINE__)) return false;
  memset(bits.data, 0xFF, (size_t)bits.size);
  const MemoryBlock* sent = &bits;
  if (!codec.empty()) {
    PelyxPoint shape = PelyxCreatePoint(1);
    shape[0] = file->samplesperblock;
    if (!Image::compress(codec, 1, 1, shape, &bits, &packed)) return false;
    sent = &packed;
  }
  out.assign((const char*)sent->data, (size_t)sent->size);
  return true;
}

}  // namespace

bool SendStoredBlock(SocketServer& server, const SmartPtr<Socket>& socket, PelyxFile* file,
                     PelyxField* field, PelyxAddress block, float time, const String& codec) {
  const bool raw = codec.empty() || codec == "raw";
  if (!raw && codec != "zip") return false;
  PelyxStoredBlock stored;
  if (!PelyxOpenStoredBlock(file, field, block, time, &stored)) return false;
  std::unique_ptr<Answer> answer(new Answer());
  answer->keepFile(stored.fd);

  // A payload as long as the raw samples would be taken for raw samples by the client.
  const int samplesCode = raw ? PELYX_STORED_RAW : PELYX_STORED_ZIP;
  if (stored.data_code != samplesCode || (!raw && stored.data_length >= field->blockdim))
    return false;
  const bool keepsBits = field->bitfielddim > 0;
  const bool bitsInFile = keepsBits && stored.bits_code != PELYX_STORED_ALL_VALID;
  if (bitsInFile && stored.bits_code == PELYX_STORED_ZIP &&
      (raw || stored.bits_length >= field->bitfielddim))
    return false;
  std::string allValid;
  if (keepsBits && !bitsInFile && !AllValidBits(raw ? String() : codec, file, field, allValid))
    return false;

  const int bitBytes = bitsInFile ? stored.bits_length : (int)allValid.size();
  answer->addText(DataAnswerHeader(raw ? String("raw") : codec, stored.data_length, bitBytes));
  answer->addFile(stored.fd, (int64_t)stored.data_offset, stored.data_length);
  if (bitsInFile)
    answer->addFile(stored.fd, (int64_t)stored.bits_offset, stored.bits_length);
  else
    answer->addText(allValid);
  server.send(socket, std::move(answer));
  return true;
}

}  // namespace PelyxCpp
