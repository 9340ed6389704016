// The image pipeline of the conversion action: a sequence of operations, each an operation name
// followed by its arguments and options, applied in order to one current image.
#ifndef PELYXCPP_IMAGEPIPELINE_H
#define PELYXCPP_IMAGEPIPELINE_H

namespace PelyxCpp {

// Runs the operations of argv[0 .. argc - 1] on an image that starts empty. A group is an
// operation name ("--create", "--read", "--import", "--write", "--export", "--cast", "--crop",
// "--mirror") and the tokens up to the next such name; its options are looked up in it alone.
// The whole line is checked first: an unknown name, a missing argument, a box, integer or
// sample type that does not parse, or a raw read without its sample layout logs one ERROR line
// under "CONVERT" and nothing is read or written. 0 when every operation succeeded; -1 at the
// first that failed, with the files of the earlier ones left in place.
int RunImagePipeline(int argc, const char** argv);

}  // namespace PelyxCpp

#endif
