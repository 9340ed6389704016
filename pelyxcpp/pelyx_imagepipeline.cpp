// The image pipeline: the line cut into operation groups, checked as a whole, then run group by
// group on the current image.
#include "pelyx_imagepipeline.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_file.h"
#include "pelyxcpp/core/pelyx_utils.h"
#include "pelyxcpp/image/pelyx_image.h"

namespace PelyxCpp {

namespace {

const char* const kTag = "CONVERT";
// This one list both cuts the line and admits an operation. Run tests for every name except
// "--mirror", its fall-through, so a name added here alone would be run as a mirror.
const char* const kOperations[] = {"--create", "--read", "--import", "--write",
                                   "--export", "--cast", "--crop",   "--mirror"};

bool IsOperation(const char* token) {
  for (const char* name : kOperations)
    if (!strcmp(token, name)) return true;
  return false;
}

// One operation: argv[0] is its name, argv[1] its first argument; argc tokens in all.
struct Group {
  int argc;
  const char** argv;

  String name() const { return argv[0]; }
  bool is(const char* operation) const { return !strcmp(argv[0], operation); }
  String option(const char* option, const char* defaultValue) const {
    return Utils::getShellOption(option, argc, argv, defaultValue);
  }
};

// Each token lands in exactly one group: "--read a.tga --cast uint8 --write b.tga" gives three
// groups of two. The first token opens a group whatever it is, which lets CheckGroup refuse a line
// that starts with something else; an empty line gives no groups.
std::vector<Group> CutGroups(int argc, const char** argv) {
  std::vector<Group> groups;
  for (int i = 0; i < argc;) {
    int end = i + 1;
    while (end < argc && !IsOperation(argv[end])) end++;
    groups.push_back({end - i, argv + i});
    i = end;
  }
  return groups;
}

// The integer of a whole text; the empty text is 0. False for anything else.
bool ParseInteger(const String& text, int* value) {
  if (text.empty()) {
    *value = 0;
    return true;
  }
  char* end;
  // strtol sets errno on failure but does not clear it on success, so an old value would refuse
  // good text.
  errno = 0;
  const long number = strtol(text.c_str(), &end, 10);
  // *end refuses leftovers such as the x of "12x" and a text of blanks, errno a number beyond
  // long, and the comparisons one beyond int where long is wider. *value is then left unwritten.
  if (*end || errno || number < INT_MIN || number > INT_MAX) return false;
  *value = (int)number;
  return true;
}

bool IsRawFile(const String& filename) {
  const String extension = File::getFilenameExtension(filename);
  return extension == ".raw" || extension == ".bin" || extension == ".brick";
}

// ---------------------------------------------------------------- checks before anything runs

bool Refuse(const Group& group, const String& why) {
  PelyxCppLog(kTag, "ERROR", "%s::%s", group.name().c_str(), why.c_str());
  return false;
}

// Every "--time" of a "--create" group with its first and last step, integers, and a template.
bool CheckTimes(const Group& group) {
  for (int i = 2; i < group.argc; i++) {
    if (strcmp(group.argv[i], "--time")) continue;
    int step;
    if (i + 3 >= group.argc)
      return Refuse(group, "--time needs the first and the last time step and a time template");
    if (!ParseInteger(group.argv[i + 1], &step) || !ParseInteger(group.argv[i + 2], &step))
      return Refuse(group, String::format("--time \"%s\" \"%s\": the time steps are not integers",
                                          group.argv[i + 1], group.argv[i + 2]));
    // Together with the loop's own i++ this goes from "--time" at 2 to the token at 6, so a step
    // or template is not itself taken for an option.
    i += 3;
  }
  return true;
}

// Only proves that the texts parse and drops the values. Create parses them again with the same
// defaults and ignores the results, so an option or default changed in one has to change in the
// other.
bool CheckCreate(const Group& group) {
  PelyxBox box;
  const String boxText = group.option("--box", "0 0 0 0");
  if (!PelyxScanfBox(boxText.c_str(), &box))
    return Refuse(group, String::format("--box \"%s\" is not a box", boxText.c_str()));
  for (const char* option : {"--blocksperfile", "--bitsperblock"}) {
    const String text = group.option(option, "0");
    int value;
    if (!ParseInteger(text, &value))
      return Refuse(group, String::format("%s \"%s\" is not an integer", option, text.c_str()));
  }
  return CheckTimes(group);
}

// "--inplace" must be a box; a raw file needs the sample layout that it does not hold.
bool CheckRead(const Group& group) {
  PelyxBox box;
  const String inplace = group.option("--inplace", "");
  if (!inplace.empty() && !PelyxScanfBox(inplace.c_str(), &box))
    return Refuse(group,
                  "PelyxScanfBox(Utils::getShellOption(\"--inplace\",action_argn,action_argv)) "
                  "the box is wrong");
  if (!IsRawFile(group.argv[1])) return true;
  PelyxPoint dims;
  int ndtype, offset;
  // An absent "--ndtype" reads as the empty text, which ParseInteger turns into 0, and ndtype < 1
  // then refuses it.
  if (!PelyxDType(group.option("--dtype", "").c_str()) ||
      !ParseInteger(group.option("--ndtype", ""), &ndtype) || ndtype < 1 ||
      !PelyxScanfPoint(group.option("--dims", "").c_str(), &dims) ||
      !ParseInteger(group.option("--offset", "0"), &offset))
    return Refuse(group, String::format("the raw file %s needs --dtype, --ndtype and --dims "
                                        "(and an integer --offset)",
                                        group.argv[1]));
  return true;
}

bool CheckGroup(const Group& group) {
  if (!IsOperation(group.argv[0])) return Refuse(group, "unknow operation");
  // Has to come before argv[1] is read, here and in the operations, which do not test for it
  // again. "--write" and "--export" need nothing more.
  if (group.argc < 2) return Refuse(group, "needs an argument");
  const char* argument = group.argv[1];
  PelyxBox box;
  int axis;
  if (group.is("--create")) return CheckCreate(group);
  if (group.is("--read") || group.is("--import")) return CheckRead(group);
  if (group.is("--cast") && !PelyxDType(argument))
    return Refuse(group, String::format("\"%s\" is not a sample type", argument));
  if (group.is("--crop") && !PelyxScanfBox(argument, &box))
    return Refuse(group, String::format("\"%s\" is not a box", argument));
  // The empty text is refused separately, since ParseInteger would take it for 0 and the image
  // would be mirrored along axis 0.
  if (group.is("--mirror") && (!*argument || !ParseInteger(argument, &axis) || axis < 0 || axis > 4))
    return Refuse(group, String::format("\"%s\" is not an axis 0 to 4", argument));
  return true;
}

// ---------------------------------------------------------------- the operations

bool Create(const Group& group) {
  const char* filename = group.argv[1];
  PelyxBox box;
  PelyxScanfBox(group.option("--box", "0 0 0 0").c_str(), &box);
  // With no "--time" the steps stay 0 and the template empty; with several, the last one wins.
  int from = 0, to = 0;
  String timeTemplate;
  for (int i = 2; i + 3 < group.argc; i++) {
    if (strcmp(group.argv[i], "--time")) continue;
    ParseInteger(group.argv[i + 1], &from);
    ParseInteger(group.argv[i + 2], &to);
    timeTemplate = group.argv[i + 3];
    i += 3;
  }
  int blocksPerFile, bitsPerBlock;
  ParseInteger(group.option("--blocksperfile", "0"), &blocksPerFile);
  ParseInteger(group.option("--bitsperblock", "0"), &bitsPerBlock);
  const String filenameTemplate = group.option("--filename-template", "");
  const String bits = group.option("--bits", "");
  const String fields = group.option("--fields", "");

  PelyxFile* vf = nullptr;
  // The dataset is opened only once it has been created, so a null vf stands for a failure of
  // either step and one message covers both.
  if (PelyxCreate(filename, fields.c_str(), bits.c_str(), bitsPerBlock, blocksPerFile,
                  filenameTemplate.c_str(), box, from, to, timeTemplate.c_str()))
    vf = PelyxOpen(filename);
  if (!vf) {
    PelyxCppLog(kTag, "ERROR", "%s::PelyxCreate(\"%s\",...) failed", group.argv[0], filename);
    return false;
  }
  PelyxCppLog(kTag, "INFO", "create::file %s created", filename);
  PelyxPrint(vf, "");
  PelyxDestroy(vf);
  return true;
}

// Replaces the current image by the file's, or pastes the file's into it over "--inplace".
bool Read(const Group& group, SmartPtr<Image>& current) {
  // Loads into a new image, so a file that fails to open leaves the current one untouched.
  SmartPtr<Image> read(new Image());
  if (!read->open(group.argv[1], group.argc, group.argv)) return false;
  const String inplace = group.option("--inplace", "");
  if (inplace.empty()) {
    current = read;
    return true;
  }
  PelyxBox box = PelyxCreateInvalidBox();
  PelyxScanfBox(inplace.c_str(), &box);
  return current->paste(read, box);
}

bool Write(const Group& group, Image& current) {
  // The whole group goes along, so the options after the file name reach save.
  if (current.save(group.argv[1], group.argc, group.argv)) return true;
  PelyxCppLog(kTag, "ERROR", "%s::current->save(\"%s\") failed", group.argv[0], group.argv[1]);
  return false;
}

bool Cast(const Group& group, Image& current) {
  const int dtype = PelyxDType(group.argv[1]);
  if (current.cast(dtype)) return true;
  PelyxCppLog(kTag, "ERROR", "%s:: current->cast(\"%d\") failed", group.argv[0], dtype);
  return false;
}

// Refuses a box that keeps no sample, leaving the image as it is.
bool Crop(const Group& group, Image& current) {
  PelyxBox box;
  PelyxScanfBox(group.argv[1], &box);
  // Both corners count as inside: on an axis of 201 samples, 200 to 300 passes, since it still
  // holds sample 200, while 201 to 300 and -5 to -1 are refused. One failing axis refuses the
  // whole box.
  for (int axis = 0; axis < 5; axis++) {
    if (box.p1[axis] > box.p2[axis] || box.p2[axis] < 0 || box.p1[axis] >= current.dims[axis]) {
      PelyxCppLog(kTag, "ERROR", "%s::the box \"%s\" holds no sample of the image",
                  group.argv[0], group.argv[1]);
      return false;
    }
  }
  current.crop(box);
  return true;
}

// current is a reference to the pointer because Read may put another image in its place; cast,
// crop and mirror change the image that it already points to.
bool Run(const Group& group, SmartPtr<Image>& current) {
  if (group.is("--create")) return Create(group);
  if (group.is("--read") || group.is("--import")) return Read(group, current);
  if (group.is("--write") || group.is("--export")) return Write(group, *current);
  if (group.is("--cast")) return Cast(group, *current);
  if (group.is("--crop")) return Crop(group, *current);
  // atoi needs no check, CheckGroup having accepted the same text as an integer from 0 to 4.
  current->mirror(atoi(group.argv[1]));
  return true;
}

}  // namespace

int RunImagePipeline(int argc, const char** argv) {
  const std::vector<Group> groups = CutGroups(argc, argv);
  // Goes over the groups before the first one runs, so a malformed last operation stops the line
  // before any file is written.
  for (const Group& group : groups)
    if (!CheckGroup(group)) return -1;
  SmartPtr<Image> current(new Image());
  for (const Group& group : groups) {
    char dims[128];
    PelyxPrintfPoint(dims, current->dims);
    PelyxCppLog(kTag, "INFO", "%s", "");
    PelyxCppLog(kTag, "INFO", "[%s] Got in input dtype(%d) ndtype(%d) dims(%s) ******",
                group.argv[0], current->dtype, current->ndtype, dims);
    // The first failing operation ends the run; files that earlier groups wrote stay.
    if (!Run(group, current)) return -1;
  }
  return 0;
}

}  // namespace PelyxCpp
