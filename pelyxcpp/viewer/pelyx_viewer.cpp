// The viewer's life: construction and destruction, the frame tick and the canvas's events.
#include "pelyx_viewer.h"

#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

// Sets up the viewer's scene, canvas and timer, takes them down again, and turns canvas events
// into frames. Paint and camera events draw nothing themselves: they raise request flags or
// refresh the queries, and the next tick of onTimer does the drawing. Ticks hold back frames until
// onInitialize has set up gl. The index lookups at the centre let the other methods refer to
// datasets by position.
Viewer::Viewer(const String& configName, const String& title, int width, int height)
    : Window(title, width, height),
      currentVolume(0),
      canvas(nullptr),
      bounds(Point(-1, -1, -1), Point(1, 1, 1)),
      debugFrustum(nullptr),
      redisplayRequested(false),
      newFrameRequested(false),
      pipEnabled(false),
      pipConfigured(false),
      pipZoom(0.2),
      pipDimension(0.2),
      pipTop(true),
      pipRight(true),
      pipTransparent(false),
      pipBackground(1, 1, 1, 1),
      pipBorder(1, 1, 1, 1),
      pipAoiColor(1, 1, 1, 1),
      rulerEnabled(false),
      rulerConfigured(false),
      rulerBottom(true),
      rulerLeft(true),
      rulerWidth(200),
      rulerHeight(10),
      rulerColor(1, 1, 1, 1),
      rulerUnitsPerPixel(1),
      autoRefresh(false),
      waitCoarse(false),
      verticesPerRender(12 << 20),
      pixelsPerRender(64 << 20),
      marchingCubeVerticesPerRender(4 << 20),
      defaultPalette(0),
      numberOfLevels(3),
      activeGesture(0),
      timer(nullptr),
      glReady(false) {
  const String configFile =
      configName.isEmpty() ? String(Application::getDirectory(0) + "/viewer.config") : configName;
  loadConfig(configFile);

  camera = Camera::create(Camera::LookAt);
  camera->guessPosition(bounds, -1);

  timer = new Timer(this);
  canvas = new Canvas(this);
  setCentralWidget(canvas);

  if (!config.children.empty()) {
    const StringTree& first = config.children[0];
    const String alias = first.getAttribute("alias");
    setUrl(alias.isEmpty() ? first.getAttribute("url") : alias, true);
  }
  populateMenu();
  // The timer starts last, once the camera and canvas that a tick needs exist. 16 ms allows about
  // 62 ticks a second.
  timer->start(16);
}

Viewer::~Viewer() {
  CanvasPeer* surface = canvas->peer;
  if (surface) surface->bind();
  // The selection shares ownership of queries, so all three containers are emptied before the
  // unbind; otherwise a render could be released without the canvas bound.
  queries.clear();
  pipTwins.clear();
  selection.clear();
  if (surface) surface->unbind();
  delete debugFrustum.load();
  delete canvas;
  delete timer;
  // The datasets go after the queries that read from them.
  volumes.clear();
}

void Viewer::onUrlChanged(const String& url) {
  setUrl(url, true);
}

PelyxFile* Viewer::getVf(int volumeIndex) const {
  // Negative indexes such as the -1 of volumeIndexOf are caught here too.
  if (volumeIndex < 0 || volumeIndex >= (int)volumes.size()) return nullptr;
  return volumes[volumeIndex]->vf;
}

bool Viewer::hasDataset(int volumeIndex) const {
  return getVf(volumeIndex) != nullptr;
}

int Viewer::volumeIndexOf(const Volume* volume) const {
  for (int i = 0; i < (int)volumes.size(); i++)
    if (volumes[i].get() == volume) return i;
  return -1;
}

void Viewer::postRedisplay(bool newFrame) {
  redisplayRequested = true;
  newFrameRequested = newFrame;
}

void Viewer::onTimer(Timer* tick) {
  // The camera moves first, so getData already works with this tick's view.
  if (camera->onTimer(tick)) postRedisplay(true);
  getData();
  // Until gl is set up the request flags stay raised, so an early request is drawn later, not
  // lost.
  if (glReady && (newFrameRequested || redisplayRequested)) renderScene();
}

void Viewer::onInitialize(Widget* widget) {
  gl.setup();
  glReady = true;
}

void Viewer::onPaint(Widget* widget) {
  postRedisplay(true);
}

void Viewer::onResize(Widget* widget, int width, int height) {
  Viewport viewport;
  viewport.width = width;
  viewport.height = height;
  // The camera needs the new viewport before onCameraChanged, which may restart queries that
  // depend on the view.
  camera->setViewport(viewport);
  onCameraChanged();
}

void Viewer::onCameraChanged() {
  if (autoRefresh)
    refreshData();
  else
    postRedisplay(true);
}

}  // namespace PelyxCpp
