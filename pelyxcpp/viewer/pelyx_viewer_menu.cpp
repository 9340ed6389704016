// The viewer's window menu: the menu tree, the state of every numbered command and what each
// command does.
#include <string>

#include "pelyx_viewer.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/render/pelyx_palette.h"

namespace PelyxCpp {

namespace {

// The command ids of the viewer.
enum : int {
  // The ids tie three functions together: getMenu places them, getCommand gives their name and
  // state, executeCommand runs them. A new command needs an entry in each. 0 is taken by the
  // invalid command and negative numbers by separators, so ids start at 1.
  Exit = 1,
  OpenNew = 2,
  OpenAdditional = 3,
  AutoRefresh = 4,
  RefreshNow = 5,
  DebugFrustum = 6,
  WaitCoarse = 7,
  ViewBest = 8,
  ViewX = 9,
  ViewY = 10,
  ViewZ = 11,
  AddIsoContour = 12,
  AddVolumeRender = 13,
  AddSlicer = 14,
  AddJoinTree = 15,
  SelectNone = 16,
  SelectAll = 17,
  SelectNext = 18,
  SelectPrevious = 19,
  Delete = 20,
  MirrorX = 21,
  MirrorY = 22,
  FirstField = 100,     // 100 + field index
  FirstPalette = 200,   // 200 + palette type - 1
  FirstLevels = 300,    // 300 to 305: 1 to 6 levels
  FirstVolume = 500,    // 500 + volume index
};
// Per range of field and palette commands: the ids below 100 + 99 and 200 + 99.
const int kRangeLength = 99;
// The menu lists palette types 1 to 13, ids 200 to 212, while getCommand and executeCommand take
// any id from 200 to 298.
const int kPalettes = 13, kLevelCommands = 6;
const int kSeparator = -1;  // in a list of ids

// Names, ticks and enabled states are fetched at this moment, so a menu built earlier doesn't
// follow later changes of the viewer.
void AddCommands(Menu& menu, const Viewer& viewer, std::initializer_list<int> ids) {
  for (int id : ids) {
    if (id < 0)
      menu.addSeparator();
    else
      menu.addCommand(viewer.getCommand(id));
  }
}

}  // namespace

// Builds the whole tree anew from the viewer's present state and changes nothing in it.
Menu Viewer::getMenu() const {
  Menu root("root");
  // The File menu is left out when there is no application or it isn't a desktop one.
  if (Application::current && Application::current->desktopApplication) {
    Menu file("File");
    AddCommands(file, *this, {OpenNew, OpenAdditional, kSeparator, Exit});
    root.addSubMenu(file);
  }

  Menu edit("Edit");
  AddCommands(edit, *this, {SelectAll, SelectNone, kSeparator, SelectNext, SelectPrevious,
                            kSeparator, Delete, kSeparator});
  Menu fields("Set Field"), palettes("Set Palette");
  // Fields are those of the first selected query's volume. With nothing selected both submenus are
  // still added, but empty.
  if (!selection.empty()) {
    const PelyxFile* vf = (*selection.begin())->volume->vf;
    // The limit keeps field ids clear of the palettes' ids, which start at 200: the last field
    // that can be listed is number 98, with id 198.
    for (int i = 0; i < vf->nfields && i < kRangeLength; i++)
      fields.addCommand(getCommand(FirstField + i));
    for (int k = 0; k < kPalettes; k++) palettes.addCommand(getCommand(FirstPalette + k));
  }
  edit.addSubMenu(fields);
  edit.addSubMenu(palettes);
  root.addSubMenu(edit);

  Menu data("Data");
  AddCommands(data, *this, {AddSlicer, AddVolumeRender, AddIsoContour, AddJoinTree, kSeparator});
  root.addSubMenu(data);

  Menu view("View");
  AddCommands(view, *this, {ViewBest, ViewX, ViewY, ViewZ, kSeparator, WaitCoarse});
  Menu levels("Number of levels");
  // Ids 300 to 305 carry the labels 1 to 6.
  for (int i = 0; i < kLevelCommands; i++) levels.addCommand(getCommand(FirstLevels + i));
  view.addSubMenu(levels);
  AddCommands(view, *this,
              {kSeparator, MirrorX, MirrorY, kSeparator, AutoRefresh, RefreshNow, DebugFrustum});
  root.addSubMenu(view);

  Menu datasets("Volumes");
  for (int j = 0; j < (int)volumes.size(); j++) datasets.addCommand(getCommand(FirstVolume + j));
  root.addSubMenu(datasets);
  return root;
}

// Describes a command without running it. Fixed ids are found in the switch, ranges by subtracting
// their first id, and whatever matches neither gives the invalid command with id 0.
Command Viewer::getCommand(int id) const {
  const bool ortho = isOrtho(), open = !volumes.empty(), selected = !selection.empty();
  const int queryCount = (int)queries.size();
  // Without a name, the invalid command.
  const auto command = [id](const String& name, bool enabled, bool ticked = false) {
    return name.isEmpty() ? Command(0, "", false, false) : Command(id, name, enabled, ticked);
  };
  switch (id) {
    case Exit: return command("Exit", true);
    case OpenNew: return command("Open New", true);
    case OpenAdditional: return command("Open Additional", open);
    case AutoRefresh: return command("Refresh data automatically", !ortho, autoRefresh);
    case RefreshNow: return command("Refresh data now", true);
    case DebugFrustum: return command("Debug frustum", true, debugFrustum != nullptr);
    case WaitCoarse: return command("Wait coarse level", true, waitCoarse);
    case ViewBest: return command("Best", true);
    case ViewX: return command("X axis", !ortho);
    case ViewY: return command("Y axis", !ortho);
    case ViewZ: return command("Z axis", !ortho);
    case AddIsoContour: return command("Add Iso contour", !ortho && open);
    case AddVolumeRender: return command("Add Volume render", !ortho && open);
    case AddSlicer: return command("Add Slicer", !ortho && open);
    case AddJoinTree: return command("Add Join Tree", false);
    case SelectNone: return command("Select none", !ortho && selected);
    // Needs a single volume, the same condition under which a Shift-tap in onGesture adds to the
    // selection.
    case SelectAll: return command("Select all", volumes.size() == 1 && !ortho && queryCount > 0);
    case SelectNext:
    case SelectPrevious: {
      // Stepping needs one clear starting point and somewhere to go: from no selection one query
      // is enough, from one selected query there must be a second. With several selected there is
      // no single place to step from.
      const bool enabled = !ortho && ((!selected && queryCount >= 1) ||
                                      (selection.size() == 1 && queryCount >= 2));
      return command(id == SelectNext ? "Select next" : "Select previous", enabled);
    }
    case Delete: return command("Delete", selected);
    case MirrorX: return command("Mirror X", ortho);
    case MirrorY: return command("Mirror Y", ortho);
  }

  const SmartPtr<Query> first = selected ? *selection.begin() : SmartPtr<Query>();
  if (id >= FirstField && id < FirstField + kRangeLength) {
    const int i = id - FirstField;
    // The index is checked against the present volume, since an id that was good for one selection
    // may lie past the fields of another.
    if (!first || i >= first->volume->vf->nfields) return command("", false);
    const String name = first->volume->vf->fields[i].name;
    // The tick follows the first selected query alone, even when several are selected.
    return command(name, true, name == first->params.field);
  }
  if (id >= FirstPalette && id < FirstPalette + kRangeLength) {
    if (!first) return command("", false);
    const int type = id - FirstPalette + 1;
    // A type with an empty description becomes the invalid command through the lambda above. A
    // query without a render still lists the palettes, but ticks none.
    return command(Palette::getDescription(type), true,
                   first->render && first->render->palette.type == type);
  }
  if (id >= FirstLevels && id < FirstLevels + kLevelCommands) {
    const int levels = id - FirstLevels + 1;
    return command(std::to_string(levels), true, numberOfLevels == levels);
  }
  // The range ends with the open volumes: with three of them, 500 to 502 are good and 503 falls
  // through to the invalid command.
  if (id >= FirstVolume && id < FirstVolume + (int)volumes.size()) {
    const int j = id - FirstVolume;
    return command(volumes[j]->name, true, j == currentVolume);
  }
  return Command(0, "", false, false);
}

// Runs a command by its id; many cases pass on the result of the method that does the work. An id
// that matches nothing gives false.
bool Viewer::executeCommand(int id) {
  switch (id) {
    case Exit: close(); return true;
    case OpenNew: return open(true);
    case OpenAdditional: return open(false);
    case AutoRefresh: autoRefresh = !autoRefresh; return true;
    case RefreshNow: return refreshData();
    // The pointer is also the on/off state, the same one that getCommand ticks by.
    case DebugFrustum: return debugFrustum ? disableDebugFrustum() : enableDebugFrustum();
    case WaitCoarse: waitCoarse = !waitCoarse; return true;
    case ViewBest:
    case ViewX:
    case ViewY:
    case ViewZ:
      // Ids 9, 10 and 11 become axes 0, 1 and 2, so ViewX, ViewY and ViewZ must stay consecutive
      // and in this order. -1 asks for the best view, as the key X does.
      camera->guessPosition(bounds, id == ViewBest ? -1 : id - ViewX);
      onCameraChanged();
      return true;
    case AddIsoContour: return (bool)addIsoContour(currentVolume, 0.5);
    case AddVolumeRender: return (bool)addVolumeRender(currentVolume, 0.5);
    case AddSlicer: return (bool)addSlicer(2, currentVolume);
    case AddJoinTree: return (bool)addJoinTree(currentVolume);
    case SelectNone: return selectNone();
    case SelectAll: return selectAll();
    case SelectNext: return selectNext();
    case SelectPrevious: return selectPrev();
    case Delete: return eraseCurrentSelection();
    case MirrorX: camera->mirrorX(); onCameraChanged(); return true;
    case MirrorY: camera->mirrorY(); onCameraChanged(); return true;
  }
  if (id >= FirstField && id < FirstField + kRangeLength) {
    const SmartPtr<Query> first = getFirstSelectedQuery();
    const int i = id - FirstField;
    if (!first || i >= first->volume->vf->nfields) return false;
    // The field is looked up in the first selected query's volume, but the change goes to all of
    // targets().
    return changeField(targets(), &first->volume->vf->fields[i]);
  }
  if (id >= FirstPalette && id < FirstPalette + kRangeLength)
    return changePalette(targets(), id - FirstPalette + 1);
  // Id 302, for example, sets 3 levels, the number that getCommand shows for it.
  if (id >= FirstLevels && id < FirstLevels + kLevelCommands)
    return setProgression(id - FirstLevels + 1);
  if (id >= FirstVolume && id < FirstVolume + (int)volumes.size()) currentVolume = id - FirstVolume;
  return false;
}

}  // namespace PelyxCpp
