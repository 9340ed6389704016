// The interactive dataset viewer: one window with an OpenGL canvas and a 16 ms frame timer, the
// opened datasets, their queries and renders, the camera, the selection, the viewer
// configuration ("viewer.config") and the meta-dataset files (".midx") it loads.
#ifndef PELYXCPP_VIEWER_H
#define PELYXCPP_VIEWER_H

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "pelyx_manipulator.h"
#include "pelyxcpp/access/pelyx_access.h"
#include "pelyxcpp/core/pelyx_stringtree.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/database/pelyx_volume.h"
#include "pelyxcpp/geometry/pelyx_box.h"
#include "pelyxcpp/geometry/pelyx_color.h"
#include "pelyxcpp/geometry/pelyx_frustum.h"
#include "pelyxcpp/geometry/pelyx_ray.h"
#include "pelyxcpp/gui/pelyx_canvas.h"
#include "pelyxcpp/gui/pelyx_mouse.h"
#include "pelyxcpp/gui/pelyx_timer.h"
#include "pelyxcpp/gui/pelyx_window.h"
#include "pelyxcpp/opengl/pelyx_gl.h"
#include "pelyxcpp/opengl/pelyx_texture.h"
#include "pelyxcpp/render/pelyx_camera.h"
#include "pelyxcpp/render/pelyx_render.h"

namespace PelyxCpp {

// Orders queries by object identity.
struct QueryIdentityOrder {
  bool operator()(const SmartPtr<Query>& a, const SmartPtr<Query>& b) const {
    return std::less<Query*>()(a.get(), b.get());
  }
};
typedef std::set<SmartPtr<Query>, QueryIdentityOrder> QuerySet;

// The set's queries in its order.
std::vector<SmartPtr<Query>> toVector(const QuerySet& set);

// Everything runs on the toolkit's message thread; query threads are handed work only through
// Query::getData, getMore and stop, and a query's parameters change only while it is idle.
// Operations that take a volume index answer null (or false) for an index outside volumes or a
// dataset without an open file, changing nothing. The target list of the list operations is
// the selection when it is not empty, else every query in drawing order. A query's pip twin is
// its entry in pipTwins; whatever reaches a twin skips a query that has none.
class Viewer : public Window, public EventListener {
 public:
  GL gl;  // every render of this viewer draws through it; set up by onInitialize
  std::vector<SmartPtr<Volume>> volumes;  // the opened datasets; a position is a volume index
  int currentVolume;  // the volume index the "Data" commands and the keys act on
  Canvas* canvas;     // owned; the window's central widget
  Box bounds;         // the union of the datasets' world boxes (Volume::aabb)
  // Owned; while set, the frozen frustum that the queries use. Atomic: a subclass's thread may
  // test it.
  std::atomic<Frustum*> debugFrustum;
  std::vector<SmartPtr<Query>> queries;  // with their renders, in drawing order
  // The one block cache of the "lruam" elements of the chains built since the last load; null
  // until one is built.
  SmartPtr<Access> sharedCache;
  SmartPtr<Camera> camera;
  // The request flags; atomic: a subclass's thread may request frames (postRedisplay).
  std::atomic<bool> redisplayRequested;  // set by postRedisplay, cleared when a frame is drawn
  std::atomic<bool> newFrameRequested;  // a frame drawn while it is set first restarts the renders
  bool pipEnabled;          // the picture-in-picture view is on
  bool pipConfigured;       // the dataset's settings held a "pip" element
  double pipZoom;
  double pipDimension;  // the pip viewport's size as a fraction of the canvas
  bool pipTop, pipRight;
  Frustum pipFrustum;  // recomputed by every getData while the pip is on
  std::map<Query*, SmartPtr<Query>> pipTwins;  // each query's twin, which feeds the pip view
  bool pipTransparent;
  Color pipBackground, pipBorder, pipAoiColor;
  bool rulerEnabled, rulerConfigured;
  bool rulerBottom, rulerLeft;
  int rulerWidth, rulerHeight;
  Color rulerColor;
  String rulerUnits;
  float rulerUnitsPerPixel;
  StringTree config;  // the viewer configuration: root element and one child per dataset
  bool autoRefresh;   // a camera change restarts the queries
  bool waitCoarse;    // a tick that restarts queries waits for their first result
  // Drawing budgets handed to new renders; 0 is unbounded.
  int verticesPerRender, pixelsPerRender, marchingCubeVerticesPerRender;
  // Codecs new queries ask of the data server for uint8, float32 and other fields.
  String compressionUint8, compressionFloat32, compressionGeneric;
  int defaultPalette;  // palette type of new slice and volume renders of 3-D datasets
  int numberOfLevels;  // refinement steps of new queries (their nprogression)
  Manipulator manipulator;
  Matrix manipulatorMatrix;  // what the manipulator edits; identity at rest
  QuerySet selection;        // only queries with a render that are in queries
  Mouse mouse;
  int activeGesture;  // the Gesture type under way, 0 for none
  Timer* timer;       // owned; its listener is this viewer
  SmartPtr<Texture> logo;
  bool glReady;  // onInitialize has set gl up: no frame is drawn before
  // The meta files that loadMidx is reading, by canonical path: one listed again is not read.
  std::set<String> metaFilesBeingRead;

  // Builds the window (its peer gets the canvas as central widget), loads the configuration
  // (an empty name: "viewer.config" in the application directory; a missing or broken file
  // leaves config empty), places a look-at camera on the box (-1, -1, -1) to (1, 1, 1), loads
  // the first dataset element (by alias, else url) replacing the scene, populates the menus and
  // starts the timer at 16 ms.
  Viewer(const String& configName, const String& title, int width, int height);
  // Releases the queries and twins with the canvas bound, then the canvas, the timer and the
  // datasets.
  ~Viewer() override;

  // The menu tree, built anew on each call from getCommand: "File" (only for a desktop
  // application), "Edit" with "Set Field" (at most 99 fields) and "Set Palette", "Data",
  // "View" with "Number of levels", and "Volumes".
  Menu getMenu() const override;
  // The state of command id; the invalid command for an id the viewer does not have.
  Command getCommand(int id) const override;
  // Runs command id: what its action answers; false for an id the viewer does not have.
  bool executeCommand(int id) override;
  // Loads one dataset, or a ".midx" (any case, through loadMidx; then null), and adds its
  // first query: a slice across axis 2 for a 2-D dataset, a volume render of the whole dataset
  // otherwise. With reset the scene and camera are replaced, else the dataset is appended and
  // bounds widened. The settings of the dataset's element, completed by the root's attributes,
  // replace the viewer's. Null, the scene untouched, when the dataset does not open.
  SmartPtr<Query> setUrl(const String& url, bool reset) override;
  // setUrl with reset.
  void onUrlChanged(const String& url) override;
  // Forward the value to the one selected query's render and redraw; a selection of other than
  // one query is a failed internal check ("this->selection.q.size()==1").
  void setThreshold(double value) override;
  void setPersistence(double value) override;

  // Requests a frame; newFrame restarts the renders' drawing in it.
  virtual void postRedisplay(bool newFrame);
  // One frame inside the canvas's bind (without a peer nothing is bound or swapped): hands new
  // samples to the renders, clears when a new frame is due, then the layers: outside the
  // orthographic camera the boxes, the selection, the manipulator and the debug frustum; then
  // the queries, the gesture circles, the pip view, the ruler and the logo; swaps.
  virtual void renderScene();
  // Restarts the queries whose parameters changed with the view of the camera (or of
  // debugFrustum), asks each other idle query that is not done for one refinement, and with
  // waitCoarse waits for the restarted ones' first result. The twins follow their queries with
  // the pip view. Nothing with no dataset.
  virtual void getData();
  // The tick: the camera's, getData, then a frame when one is requested and gl is set up.
  void onTimer(Timer* timer) override;
  // The canvas's GL context exists: sets gl up.
  void onInitialize(Widget* widget) override;
  // Only requests a new frame; frames are drawn by the timer.
  void onPaint(Widget* widget) override;
  // The camera's viewport becomes (0, 0, width, height), then onCameraChanged.
  void onResize(Widget* widget, int width, int height) override;
  // The camera first (a key it takes goes no further), then the viewer's keys: Tab (Shift:
  // back) selects the next query outside the orthographic camera, Return selects none, Space
  // (Shift: back) steps the time, "1" "2" "3" turn a selected slice across that axis, "h" "H"
  // print the help, "S" the queries' statistics, "X" resets the view, "r" refreshes, "v" adds
  // a volume render of the current dataset.
  void onKeyPress(Widget* widget, int key) override;
  // Each records the button, offers the event to the camera and sends itself the gestures it
  // makes: a drag of the button (1 left, 2 any other), or with a modifier held on the left
  // button a pinch (Ctrl), a rotate (Alt) or nothing (Shift alone) with a virtual second
  // finger in mouse slot 2, pressed 100 pixels right of and below the press and mirrored
  // about it as the mouse moves (moving along with Shift). A left release within 5 pixels and
  // 149 ms of its press is also a tap. A right-button move is not offered to the camera; a
  // pinch move from or to a finger distance of 0 is not sent.
  void onMouseDown(Widget* widget, int button, int x, int y) override;
  void onMouseUp(Widget* widget, int button, int x, int y) override;
  void onMouseMove(Widget* widget, int button, int x, int y) override;
  // Only the camera's.
  void onMouseWheel(Widget* widget, double delta, int x, int y) override;
  // A left drag that begins on the manipulator's handle (something selected) moves, scales or
  // rotates the selection; a tap picks a query (outside the orthographic camera): selects it,
  // toggles it with Shift while one dataset is open, cycles the manipulator's operation when it
  // is already selected, selects none on a miss without Shift. The rest goes to the camera.
  void onGesture(Widget* widget, const Gesture& gesture) override;
  // The selected query with the smallest address; null when nothing is selected.
  virtual SmartPtr<Query> getFirstSelectedQuery();
  // Clear the selection, add the query with its render (and, while the pip is on, its twin),
  // placed as a slice across axis (clamped to 0..2) or a box of fraction of the dataset, and
  // answer it; null when the query cannot be made. Slice and volume renders of a 3-D dataset
  // take defaultPalette when it is not 0. A join tree gets no render and no twin.
  virtual SmartPtr<Query> addSlicer(int axis, int volumeIndex);
  virtual SmartPtr<Query> addVolumeRender(int volumeIndex, double fraction);
  virtual SmartPtr<Query> addIsoContour(int volumeIndex, double fraction);
  virtual SmartPtr<Query> addJoinTree(int volumeIndex);
  // Writes the keys' help to standard output, then the camera's. True.
  virtual bool printHelp();
  // Restarts the listed queries with the field; false for an empty list or a null field.
  virtual bool changeField(std::vector<SmartPtr<Query>> list, PelyxField* field);
  // Gives the listed queries that have a render (and their twins) the palette type and
  // restarts them; false for a type outside 1 to 13 or an empty list.
  virtual bool changePalette(std::vector<SmartPtr<Query>> list, int type);
  // Restart the target list with its time one step on or back; false when it is empty.
  virtual bool nextTimestep();
  virtual bool prevTimestep();
  // Freezes the camera's frustum for the queries' views and restarts them; false when frozen.
  virtual bool enableDebugFrustum();
  // Drops the frozen frustum (the queries are not restarted); false when there is none.
  virtual bool disableDebugFrustum();
  // numberOfLevels becomes levels; the target list gets nprogression levels, at least 1, for
  // its next restart. True.
  virtual bool setProgression(int levels);
  // Only with the orthographic camera (else false): turns the pip view on (with the default
  // settings when the dataset configured none), gives every query without a twin one, and
  // restarts the queries. True.
  virtual bool enablePip();
  // Drops the twins with the canvas bound and turns the pip view off. True.
  virtual bool disablePip();
  // Show or hide the ruler. True.
  virtual bool enableRuler();
  virtual bool disableRuler();
  // Selection changes; each ends in onSelectionChanged. True.
  virtual bool selectNone();
  virtual bool selectAll();
  // Select only the query with a render before (after) the first selected one, wrapping; with
  // nothing selected the first query with a render. True.
  virtual bool selectPrev();
  virtual bool selectNext();
  // Stops the selected queries and their twins, waits for them and drops them with the canvas
  // bound; false when nothing is selected.
  virtual bool eraseCurrentSelection();
  // Rebinds the manipulator to the selection, sets the sliders and the menu, redraws.
  virtual void onSelectionChanged();
  // With autoRefresh refreshData, else a new frame.
  virtual void onCameraChanged();
  // Restarts the target list in the next getData; false when it is empty.
  virtual bool refreshData();
  // Moves the queries with a volume render after the others, keeping each group's order.
  virtual void fixOrderOfQuery();
  // A new query of the dataset through access (null: read from the data server without one)
  // with numberOfLevels and the codecs; null when it cannot be made.
  virtual SmartPtr<Query> createQuery(SmartPtr<Access> access, int volumeIndex);
  // Clears to the background colour and rewinds every render.
  virtual void renderBeginNewFrame();
  // The world-space overlays. The datasets' boxes (the current one lighter), or bounds when
  // none is open.
  virtual void renderBoundBox();
  virtual void renderProcessData();
  virtual void renderSetData();
  // The frozen frustum's view volume while it is set.
  virtual void renderDebugFrustum();
  virtual void renderManipulator();
  // White outlines of the selected queries' squares and cubes.
  virtual void renderSelection();
  // Every render under its volume's transform, clipped to the dataset's world box; outside the
  // orthographic camera with its query's unit box.
  virtual void renderQueries();
  // The window-space overlays. The twins' renders in the pip rectangle with the main view's
  // area and the border.
  virtual void renderPip();
  // The ruler's bar with its ticks and its label: the world length of the canvas's bottom edge
  // scaled to the bar; ticks up, or (vertical) along x.
  virtual void renderRuler();
  virtual void renderRulerVertical();
  // Circles of the pressed left and middle (virtual finger) mouse slots.
  virtual void renderGestures();
  // The built-in logo at half size, 10 pixels from the right and bottom edges.
  virtual void renderLogo();
  // The frame's data, with the canvas bound: renderSetData, a new frame when requested, then
  // under the camera the world-space overlays (not under the orthographic camera),
  // renderProcessData and renderQueries.
  void renderWorld();

  // The nearest query that the world ray hits (a slice's square, a box's cube), the earlier on
  // a tie; null when it hits none.
  SmartPtr<Query> getPick(Ray ray);
  // Uploads the built-in logo into logo; needs the canvas's context bound.
  void loadLogo();
  // A copy of the dataset element of config whose "alias", else whose "url", equals url, else
  // whose "url" equals url's normalised form (URL::toString); the empty tree when none does.
  StringTree findConfig(const String& url) const;
  // Reads the configuration from the text source (when it holds a line break) or from the file
  // it names into config, normalises each element's "url" and lists each alias (else url) in
  // the window. False, config unchanged, for an empty, missing or unparsable source (a file
  // that cannot be read is logged).
  bool loadConfig(const String& source);
  // Loads every dataset that the local ".midx" file at url lists, with its field, palette and
  // transform (16 finite numbers, else the identity); a meta file being read is not read again.
  void loadMidx(const String& url, bool reset);
  // Lets the user pick a file of the filter's patterns and loads it; false when cancelled.
  bool open(bool reset, const char* filter = "*.idx;*.midx;*.xml");
  // The chain that an "access" element describes for the dataset. "lruam" is sharedCache (made
  // by the first with "available" and "bitsperblock", defaulting to the dataset's); "disk"
  // without "url" reads the viewer's own open dataset, only a local one (else an ERROR line);
  // "network" defaults "bitsperblock" to the dataset's and takes "maxConnectedSocket" ("1").
  SmartPtr<Access> createAccess(const StringTree& description, int volumeIndex);
  // The access of a new query of type (2 slice, 3 box): the dataset's configured chain, unless
  // it is remote and has more dimensions than the query; else a read-write disk access over a
  // local dataset's file; null for a remote one.
  SmartPtr<Access> createAccess(int dimension, int volumeIndex);
  // The open dataset of the volume index; null at or beyond the end of volumes.
  PelyxFile* getVf(int volumeIndex) const;
  // The dataset's logic coordinates into the world.
  static Matrix volumeTransform(const Volume& volume);
  // The query's unit square (slice) or unit cube (box) into the world.
  static Matrix worldMatrix(const Query& query);
  // That unit square or cube.
  static Box unitBox(const Query& query);
  // Empties the scene: the debug frustum, every query and twin (released with the canvas
  // bound), the selection, the datasets. Bounds, camera and settings stay.
  void reset();

 private:
  // The kinds of render that new queries get; None for a join tree.
  enum class RenderKind { None, Slice, Volume, Iso };

  // Whether volumeIndex names a dataset with an open file.
  bool hasDataset(int volumeIndex) const;
  // The index in volumes of the dataset; -1 for none of them.
  int volumeIndexOf(const Volume* volume) const;
  bool isOrtho() const { return camera->type == Camera::Ortho; }
  // A new render of kind on gl with the viewer's budgets; null for None.
  SmartPtr<Render> createRender(RenderKind kind);
  // The kind of a render this viewer made (a failed internal check for any other).
  static RenderKind kindOf(const Render* render);
  // The common steps of the add operations; place gives the new query its slice or box.
  SmartPtr<Query> addQuery(int volumeIndex, int type, RenderKind kind,
                           const std::function<void(Query&)>& place);
  // The query's twin; null when it has none.
  SmartPtr<Query> twinOf(const SmartPtr<Query>& query) const;
  // Stops the query (and its twin while the pip is on) and marks it changed.
  void restart(const SmartPtr<Query>& query);
  // The target list of the list operations.
  std::vector<SmartPtr<Query>> targets() const;
  // Restarts the target list with its time moved by step; false when it is empty.
  bool stepTime(float step);
  // Stops the queries and their twins, waits until they are idle, and drops them from queries,
  // pipTwins and the selection with the canvas bound.
  void eraseQueries(std::vector<SmartPtr<Query>> gone);
  // Selects the query with a render that direction (1 or -1) steps reach from the first selected
  // one; with nothing selected the first query with a render.
  void selectStep(int direction);
  // The virtual second finger of a left-button gesture with modifiers held, for the mouse at
  // (x, y): mirrored about the press, or moving along with it when Shift is held.
  Point virtualFinger(int x, int y, int modifiers) const;
  // Copies manipulatorMatrix, which the manipulator just edited, into the selected queries'
  // positions and restarts them.
  void applyManipulator();
  // Logs every query's access statistics ("S") once all queries and twins are idle.
  void printStatistics();
  // The frustum of window pixels: y up from the bottom edge.
  Frustum pixelFrustum() const;
  // The ruler's layers; verticalTicks draws the ticks along x.
  void drawRuler(bool verticalTicks);
  // The per-dataset attributes of settings (already completed by the root's) for a dataset of
  // dimension at url, each logged.
  void readSettings(const StringTree& settings, int dimension, const URL& url);
  void readPipSettings(const StringTree& pip);
  void readRulerSettings(const StringTree& ruler);
};

}  // namespace PelyxCpp

#endif
