// The viewer's configuration, its per-dataset settings, and the loading of datasets and meta
// files.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "pelyx_viewer.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_file.h"
#include "pelyxcpp/core/pelyx_utils.h"
#include "pelyxcpp/render/pelyx_palette.h"

namespace PelyxCpp {

namespace {

const char* const kTag = "VIEWER";
const char* const kMetaTag = "Viewer";

// A drawing budget of a byte-size text as the renders take it: "inf" (-1) is unbounded (0);
// larger sizes than an int holds are INT_MAX.
int ReadBudget(const String& text) {
  // The test for -1 must come before the clamp, which would let -1 through as a negative budget. A
  // size of 5000000000 becomes 2147483647.
  const int64_t bytes = Utils::getByteSizeFromString(text);
  if (bytes == -1) return 0;
  return (int)std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, bytes));
}

const char* TrueOrFalse(bool value) {
  return value ? "true" : "false";
}

bool Contains(const String& text, const char* what) {
  return text.find(what) != String::npos;
}

// The transform of a meta file's dataset: the first 16 numbers of text, row by row, when they
// are all there and finite; else the identity.
Matrix ReadTransform(const String& text) {
  // Extraction stops at the first token that is not a number, so 15 numbers or an empty text give
  // the identity, while anything after the 16th number is ignored.
  std::istringstream numbers(text);
  Matrix m;
  for (double& element : m.mat)
    if (!(numbers >> element) || !std::isfinite(element)) return Matrix();
  return m;
}

// The key under which a meta file counts as being read.
String CanonicalPath(const String& path) {
  std::error_code error;
  // Different spellings of one file must give one key, or a meta file that names itself as
  // "a/../b.midx" would not be recognised as "b.midx". The weak form also accepts paths whose last
  // parts do not exist. On an error the path is used as it was given.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path.c_str(), error);
  return error ? path : String(canonical.string());
}

}  // namespace

// Looks in three passes, so an alias on a late element still wins over a matching url on an early
// one. The last pass compares the normalised url, which is the form loadConfig stores in the
// elements. The result is a copy, so setUrl can merge other attributes into it without changing
// config. No match gives an empty tree.
StringTree Viewer::findConfig(const String& url) const {
  for (const StringTree& element : config.children)
    if (element.getAttribute("alias") == url) return element;
  for (const StringTree& element : config.children)
    if (element.getAttribute("url") == url) return element;
  const String normalised = URL(url).toString();
  if (!normalised.isEmpty())
    for (const StringTree& element : config.children)
      if (element.getAttribute("url") == normalised) return element;
  return StringTree();
}

bool Viewer::loadConfig(const String& source) {
  // A line break is what tells configuration text from a file name, so a configuration written on
  // a single line is taken as a path.
  const bool isText = source.find_first_of("\r\n") != String::npos;
  const String text = isText ? source : File::readTextFile(source);
  if (text.isEmpty()) {
    if (!isText)
      PelyxCppLog(kTag, "WARNING", "no viewer configuration: %s cannot be read or is empty",
                  source.c_str());
    return false;
  }
  if (!config.read(text)) return false;
  for (StringTree& element : config.children) {
    // The url is read before the attribute is overwritten, so the favourites receive it as it was
    // written, while findConfig later compares against the normalised form.
    const String url = element.getAttribute("url");
    const String alias = element.getAttribute("alias");
    element.attributes["url"] = URL(url).toString();
    addPreferiteUrl(alias.isEmpty() ? url : alias);
  }
  PelyxCppLog(kTag, "INFO", "%s", "");
  // The tree is written with fputs rather than as a log format, so percent signs in it are printed
  // as they are.
  fputs(config.write().c_str(), stdout);
  fflush(stdout);
  return true;
}

// Loads one dataset and returns its first query, or null when nothing was loaded. A meta file also
// returns null, even when its datasets were loaded, because it may add several queries.
SmartPtr<Query> Viewer::setUrl(const String& url, bool reset) {
  if (url.endsWith(".midx", false)) {
    loadMidx(url, reset);
    return SmartPtr<Query>();
  }
  SmartPtr<Volume> volume(new Volume);
  volume->name = url;
  Window::setUrl(url, reset);

  StringTree settings = findConfig(url);
  volume->url = URL(settings.isEmpty() ? url : settings.getAttribute("url"));
  // A name with no settings must at least parse to a path; otherwise there is nothing to read.
  if (settings.isEmpty() && volume->url.path.isEmpty()) return SmartPtr<Query>();
  volume->setVf(Query::readIdx(volume->url));
  if (!volume->vf) return SmartPtr<Query>();

  // The scene is cleared only after the header has been read, so a dataset that cannot be opened
  // leaves the loaded ones in place.
  if (reset) this->reset();
  volumes.push_back(volume);
  const int volumeIndex = (int)volumes.size() - 1;
  // Dropping the cache makes the next chain that needs one create it anew, from the settings in
  // force by then.
  sharedCache = nullptr;

  const Box box = volume->aabb();
  if (reset) {
    bounds = box;
  } else {
    // Appending grows the bounds to the union of both boxes: an x range of 0 to 10 joined with 5
    // to 20 becomes 0 to 20.
    bounds.p1 = Point(std::min(bounds.p1.x, box.p1.x), std::min(bounds.p1.y, box.p1.y),
                      std::min(bounds.p1.z, box.p1.z));
    bounds.p2 = Point(std::max(bounds.p2.x, box.p2.x), std::max(bounds.p2.y, box.p2.y),
                      std::max(bounds.p2.z, box.p2.z));
  }

  const int dimension = PelyxGetPDim(volume->vf);
  // An appended dataset keeps the existing camera, so the user's view does not jump; only a reset
  // or a missing camera creates one, orthographic for 2D data.
  if (reset || !camera) {
    camera = Camera::create(dimension == 2 ? Camera::Ortho : Camera::LookAt);
    Viewport viewport;
    viewport.width = canvas->getWidth();
    viewport.height = canvas->getHeight();
    camera->setViewport(viewport);
    camera->guessPosition(box, -1);
  }
  PelyxCppLog(kTag, "INFO", reset ? "Changing the dataset to [%s]" : "Appending dataset [%s]",
              volume->name.c_str());

  // Map insertion does not replace existing keys, so the dataset's own attributes win and the
  // top-level ones of the configuration only fill the gaps.
  for (const auto& [name, value] : config.attributes) settings.attributes.insert({name, value});
  readSettings(settings, dimension, volume->url);

  const String mirror = settings.getAttribute("mirror");
  if (Contains(mirror, "x")) camera->mirrorX();
  if (Contains(mirror, "y")) camera->mirrorY();

  SmartPtr<Query> first = dimension == 2 ? addSlicer(2, volumeIndex)
                                         : addVolumeRender(volumeIndex, 1.0);
  populateMenu();
  camera->changed();
  postRedisplay(true);
  return first;
}

// Sets every option on each load, falling back to the defaults given here, so nothing carries over
// from the previous dataset. The logged values are the ones in effect after defaults and clamping.
void Viewer::readSettings(const StringTree& settings, int dimension, const URL& url) {
  const bool local = url.protocol.startsWith("file", false) && url.protocol.size() == 4;
  waitCoarse = settings.getAttribute("wait-coarse", local ? "true" : "false") == "true";
  PelyxCppLog(kTag, "INFO", "wait-coarse level %s", TrueOrFalse(waitCoarse));
  // A 2D dataset refreshes automatically even when its settings say "false".
  autoRefresh = settings.getAttribute("auto-refresh", "false") == "true" || dimension == 2;
  PelyxCppLog(kTag, "INFO", "auto-refresh %s", TrueOrFalse(autoRefresh));
  compressionUint8 = settings.getAttribute("compression-uint8", "zip");
  PelyxCppLog(kTag, "INFO", "compression-uint8 %s", compressionUint8.c_str());
  compressionFloat32 = settings.getAttribute("compression-float32", "zip");
  PelyxCppLog(kTag, "INFO", "compression-float32 %s", compressionFloat32.c_str());
  compressionGeneric = settings.getAttribute("compression-generic", "zip");
  PelyxCppLog(kTag, "INFO", "compression-generic %s", compressionGeneric.c_str());
  verticesPerRender = ReadBudget(settings.getAttribute("vertices-per-render", "12m"));
  PelyxCppLog(kTag, "INFO", "vertices-per-render %d", verticesPerRender);
  pixelsPerRender = ReadBudget(settings.getAttribute("pixels-per-render", "67108864"));
  PelyxCppLog(kTag, "INFO", "pixels-per-render %d", pixelsPerRender);
  marchingCubeVerticesPerRender =
      ReadBudget(settings.getAttribute("marching-cube-vertices-per-render", "4m"));
  PelyxCppLog(kTag, "INFO", "marching-cube-vertices-per-render %d",
              marchingCubeVerticesPerRender);
  defaultPalette = Palette::getType(settings.getAttribute("default-palette", "UserDefined"));
  PelyxCppLog(kTag, "INFO", "default-palette %s", Palette::getDescription(defaultPalette).c_str());
  numberOfLevels = atoi(settings.getAttribute("number-of-levels", "3").c_str());
  PelyxCppLog(kTag, "INFO", "number-of-levels %d", numberOfLevels);

  // Both overlays are switched off first, since a 3D dataset returns below and a 2D one may lack
  // the elements. With pipConfigured false, enablePip supplies its own look.
  pipEnabled = pipConfigured = false;
  rulerEnabled = rulerConfigured = false;
  if (dimension == 3) return;
  const int pip = settings.findFirstChild("pip");
  if (pip >= 0) readPipSettings(settings.children[pip]);
  const int ruler = settings.findFirstChild("ruler");
  if (ruler >= 0) readRulerSettings(settings.children[ruler]);
}

void Viewer::readPipSettings(const StringTree& pip) {
  const String position = pip.getAttribute("position", "top right");
  // Only "top" and "right" are searched for, so "bottom left" works by containing neither.
  pipTop = Contains(position, "top");
  pipRight = Contains(position, "right");
  pipZoom = atof(pip.getAttribute("zoom", "0.2").c_str());
  pipDimension = atof(pip.getAttribute("dimension", "0.2").c_str());
  // Any value other than "false" counts as true, here and for transparent, so "0" also switches
  // them on.
  pipEnabled = pip.getAttribute("enabled", "true") != "false";
  pipTransparent = pip.getAttribute("transparent", "false") != "false";
  pipBackground = Color(pip.getAttribute("background", "1.0 1.0 1.0 1.0"));
  pipAoiColor = Color(pip.getAttribute("AOI", "1.0 0.0 0.0 0.5"));
  pipBorder = Color(pip.getAttribute("border", "0.0 0.0 0.0 0.5"));
  pipConfigured = true;
}

// Like the pip element, the ruler is enabled by its mere presence unless enabled is "false".
// Numbers go through atoi and atof, so a text without a leading number gives 0.
void Viewer::readRulerSettings(const StringTree& ruler) {
  const String position = ruler.getAttribute("position", "bottom left");
  rulerBottom = Contains(position, "bottom");
  rulerLeft = Contains(position, "left");
  rulerEnabled = ruler.getAttribute("enabled", "true") != "false";
  rulerColor = Color(ruler.getAttribute("color", "0.0 0.0 1.0 0.5"));
  rulerUnits = ruler.getAttribute("units", "units");
  rulerWidth = atoi(ruler.getAttribute("width", "200").c_str());
  rulerHeight = atoi(ruler.getAttribute("height", "10").c_str());
  rulerUnitsPerPixel = (float)atof(ruler.getAttribute("units_per_pixel", "1.0").c_str());
  rulerConfigured = true;
}

void Viewer::loadMidx(const String& url, bool reset) {
  const URL location(url);
  if (location.protocol != "file") {
    PelyxCppLog(kMetaTag, "ERR", "Meta idx currently supports only file URLs");
    return;
  }
  const String key = CanonicalPath(location.path);
  // A meta file may list other meta files, and setUrl leads back here for each of them. A file
  // that is already being read is skipped, which ends a cycle such as a listing b and b listing a.
  if (metaFilesBeingRead.count(key)) return;
  PelyxCppLog(kMetaTag, "INFO", "Reading %s...", url.c_str());
  StringTree meta;
  const String text = File::readTextFile(location.path);
  if (text.isEmpty() || !meta.read(text)) {
    PelyxCppLog(kMetaTag, "INFO", "Error reading meta idx file");
    return;
  }
  // The key is entered only once the file has parsed, and every path from here on reaches the
  // erase at the end. A new early return would have to erase it too, or the file could not be
  // loaded again.
  metaFilesBeingRead.insert(key);
  if (reset) this->reset();
  PelyxCppLog(kMetaTag, "INFO", "Reading version %d meta idx...",
              atoi(meta.getAttribute("version").c_str()));
  for (const StringTree& element : meta.children) {
    const String datasetUrl = element.getAttribute("url");
    const Matrix transform = ReadTransform(element.getAttribute("transform"));
    const String fieldName = element.getAttribute("field");
    const int palette = Palette::getType(element.getAttribute("palette"));
    // Each dataset is appended with reset false, since a reset would remove the ones loaded before
    // it. One that fails is logged and the rest still load.
    SmartPtr<Query> query = setUrl(datasetUrl, false);
    if (!query) {
      PelyxCppLog(kMetaTag, "INFO", "Unable to load %s", datasetUrl.c_str());
      continue;
    }
    changePalette({query}, palette);
    // A missing or unknown field name is only logged; the query then stays on the field it already
    // has.
    PelyxField* field = PelyxGetFieldByName(query->volume->vf, fieldName.c_str());
    if (field)
      changeField({query}, field);
    else
      PelyxCppLog(kMetaTag, "INFO", "error invalid field (%s) specified for %s",
                  fieldName.c_str(), datasetUrl.c_str());
    query->volume->setGlobalTransform(transform);
  }
  if (reset) camera->guessPosition(bounds, -1);
  metaFilesBeingRead.erase(key);
}

// Returns false when no file was chosen. True means only that one was chosen, not that it could be
// loaded.
bool Viewer::open(bool reset, const char* filter) {
  String path = showFileChooser("Choose a file to open...", filter);
  if (path.isEmpty()) return false;
  path = path.replace("\\", "/");
  if (!path.startsWith("/", true)) path = "/" + path;
  setUrl("file://" + path, reset);
  return true;
}

}  // namespace PelyxCpp
