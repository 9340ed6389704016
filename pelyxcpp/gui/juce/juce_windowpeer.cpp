// The window peer and Window::createPeer.
#include "juce_windowpeer.h"

#include <deque>

#include "juce_inputrules.h"
#include "pelyx.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/gui/pelyx_canvas.h"

using PelyxCpp::Application;
using PelyxCpp::Canvas;
using PelyxCpp::Command;
using PelyxCpp::Menu;
using PelyxCpp::String;
using PelyxCpp::Window;
using PelyxCpp::WindowPeer;

static const int tooltip_delay_ms = 700;
static const int url_list_height = 26;
static const int slider_height = 26;
// The slider row and the labels above it.
static const int sliders_height = 47;

static bool IsDesktopApplication() {
  // Also false while no application is current.
  return Application::current && Application::current->desktopApplication;
}

// Shift with Control, bits 5, gives the shift, ctrl and command flags. Where the toolkit uses one
// flag for Ctrl and Command, setting it twice changes nothing.
static juce::ModifierKeys ToolkitKeys(int modifierBits) {
  const ToolkitModifiers keys = ShortcutModifiers(modifierBits);
  int flags = 0;
  if (keys.shift) flags |= juce::ModifierKeys::shiftModifier;
  if (keys.alt) flags |= juce::ModifierKeys::altModifier;
  if (keys.ctrl) flags |= juce::ModifierKeys::ctrlModifier;
  if (keys.command) flags |= juce::ModifierKeys::commandModifier;
  return juce::ModifierKeys(flags);
}

// A sub-menu's items as a pop-up menu: separators, command items showing the names of their
// command infos, and sub-menus converted in turn.
static juce::PopupMenu ToolkitMenu(const Menu& menu, juce::ApplicationCommandManager* commands) {
  juce::PopupMenu result;
  for (const Menu& item : menu.items) {
    // The sign of the id tells the kinds apart: below 0 a separator, above 0 a command, 0 a
    // sub-menu. A command item takes its text and state from the command manager, so populateMenu
    // must have registered the command; an unregistered one adds no item.
    if (item.id < 0)
      result.addSeparator();
    else if (item.id > 0)
      result.addCommandItem(commands, item.id);
    else
      result.addSubMenu(juce::String(item.name), ToolkitMenu(item, commands), true);
  }
  return result;
}

// The desktop flag is read once and kept, so the window's parts and the way it closes stay
// consistent. The URL list and the sliders are made only for a desktop application; elsewhere they
// stay null, which the methods using them test for.
JuceWindowPeer::JuceWindowPeer(Window* owner, const String& title, int width, int height)
    : juce::DocumentWindow(juce::String(title), juce::Colours::azure,
                           IsDesktopApplication() ? juce::DocumentWindow::allButtons : 0, true),
      owner(owner),
      desktop(IsDesktopApplication()),
      closing(false),
      tooltips(nullptr, tooltip_delay_ms),
      commandManager(std::make_unique<juce::ApplicationCommandManager>()) {
  setApplicationCommandManagerToWatch(commandManager.get());
  // Lets the window's key presses trigger the shortcuts that getCommandInfo gives to the commands.
  addKeyListener(commandManager->getKeyMappings());
  setVisible(true);

  content = std::make_unique<juce::Component>();
  if (desktop) {
    urlList = std::make_unique<juce::ComboBox>(juce::String());
    urlList->setEditableText(true);
    urlList->addListener(this);
    content->addAndMakeVisible(*urlList);
    threshold = makeSlider("threshold_slider", "Threshold");
    persistence = makeSlider("persistence_slider", "Persistence");
  }

  // Non-owned, because the content member keeps ownership; false keeps the window from taking the
  // content's size, which is still empty. From here on layOut has something to place.
  setContentNonOwned(content.get(), false);
  setUsingNativeTitleBar(true);
  setResizable(true, false);
  centreWithSize(width, height);
  if (!desktop) setTitleBarHeight(0);
  setVisible(true);
  layOut();
}

JuceWindowPeer::LabelledSlider JuceWindowPeer::makeSlider(const char* name, const char* text) {
  LabelledSlider part;
  part.slider = std::make_unique<juce::Slider>(name);
  part.slider->setSliderStyle(juce::Slider::LinearHorizontal);
  part.slider->setPopupMenuEnabled(true);
  part.slider->setTextBoxStyle(juce::Slider::TextBoxAbove, false, 50, 20);
  // Range and value are placeholders: the slider starts disabled and hidden until enableSlider
  // gives it real ones.
  part.slider->setRange(0, 1, 0.01);
  part.slider->setValue(0.5, juce::dontSendNotification);
  part.slider->setEnabled(false);
  // The toolkit's default text colours are meant for a dark background, not the window's.
  part.slider->setColour(juce::Slider::textBoxTextColourId, juce::Colours::black);
  // Added without being made visible, so it takes no room in layOut yet.
  content->addChildComponent(*part.slider);
  part.label = std::make_unique<juce::Label>(juce::String(), text);
  part.label->setColour(juce::Label::textColourId, juce::Colours::black);
  // The attached label follows the slider's position and visibility, so showSlider and layOut need
  // not handle it; false puts it above the slider, not to its left.
  part.label->attachToComponent(part.slider.get(), false);
  part.slider->addListener(this);
  return part;
}

JuceWindowPeer::~JuceWindowPeer() {
  PelyxCppLog("JUCE", "INFO", "Destroying window...");
  // Cleared first, so nothing that the teardown sets off can reach this half-destroyed window
  // through its owner.
  if (owner) owner->peer = nullptr;
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  // The content goes first: removing the menu bar lays the window out again, which must not
  // resize the canvas (and call its listener) any more.
  clearContentComponent();
  // Takes the widgets out of their parent before the owning pointers below delete them.
  content->removeAllChildren();
  setMenuBar(nullptr);
  // The key mappings belong to the command manager, so they are unhooked here, before the manager
  // is deleted.
  removeKeyListener(commandManager->getKeyMappings());
  setApplicationCommandManagerToWatch(nullptr);
  // Deletes the canvas peer, which also has the manager's key mappings as a listener and so must
  // go before the manager.
  centralWidget.reset();
  content.reset();
  urlList.reset();
  commandManager.reset();
  threshold = LabelledSlider();
  persistence = LabelledSlider();
  PelyxCppLog("JUCE", "INFO", "Destroyed window");
}

void JuceWindowPeer::setOwner(Window* newOwner) {
  owner = newOwner;
}

// Takes ownership of the canvas's peer: it is deleted with this window or when another canvas
// replaces it. The Canvas itself is not owned. A canvas without a peer is ignored.
void JuceWindowPeer::setCentralWidget(Canvas* canvas) {
  if (!canvas || !canvas->peer) return;
  juce::Component* widget = static_cast<juce::Component*>(canvas->peer->getNative());
  // Resetting an owning pointer to the object it already holds would delete that object, so
  // setting the same canvas again skips this.
  if (centralWidget.get() != widget) centralWidget.reset(widget);
  // The canvas uses every key it gets, so the shortcuts must see the keys before it does.
  widget->addKeyListener(commandManager->getKeyMappings());
  content->addAndMakeVisible(widget);
  layOut();
}

void JuceWindowPeer::populateMenu() {
  // Clearing first lets the menu be filled again after the commands have changed.
  commandManager->clearCommands();
  // The manager calls back getAllCommands and getCommandInfo here, so the owner must already know
  // its commands; with no owner nothing is registered. The application object then adds the
  // toolkit's standard commands, and the menu bar comes last because its items are built from what
  // is registered.
  commandManager->registerAllCommandsForTarget(this);
  commandManager->registerAllCommandsForTarget(juce::JUCEApplication::getInstance());
  setMenuBar(this);
}

void JuceWindowPeer::addPreferiteUrl(const String& url) {
  // Item ids in a combo box must be unique and not 0, so they are numbered from 1: the third
  // address gets 3.
  if (urlList) urlList->addItem(juce::String(url), urlList->getNumItems() + 1);
}

void JuceWindowPeer::setUrl(const String& url) {
  // Sets the text without notification, so it does not come back as onUrlChanged; an owner may
  // call this from within that handler.
  if (urlList && urlList->getText() != juce::String(url))
    urlList->setText(juce::String(url), juce::dontSendNotification);
}

String JuceWindowPeer::getUrl() {
  return urlList ? String(urlList->getText().toStdString()) : String();
}

void JuceWindowPeer::close() {
  // A desktop window closes once: the flag stops a second call from posting a second delete.
  // Without desktop the call only asks the toolkit to quit, and the window stays as it is.
  if (desktop && !closing) {
    closing = true;
    // Both directions are cut at once. Until the posted delete runs, the owner no longer sees the
    // window, and the callbacks here that need an owner find none and do nothing.
    if (owner) owner->peer = nullptr;
    owner = nullptr;
    setVisible(false);
    // Deletion is posted because close may run inside one of this window's own callbacks, such as
    // closeButtonPressed, which must be able to return into a living object. It is posted before
    // quit, after which no message would be accepted.
    juce::MessageManager::callAsync([this] { delete this; });
  }
  juce::JUCEApplication::quit();
}

// Ends a modal dialog with one more nested dispatch, of a message posted for it. On Linux the
// toolkit's dispatches keep the callbacks they found in one shared list, which the dialog's
// nested dispatches refill; the dispatch that runs the dialog's caller then reports what the
// last of them found. Were that nothing, and the caller went on to close the window, the main
// loop would take that dispatch, which handled the quit request, for an idle one and wait in
// poll for an event that never comes: once quit is asked, nothing can be posted.
static void EndModalLoop() {
  juce::MessageManager::callAsync([] {});
  juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
}

String JuceWindowPeer::showFileChooser(const String& title, const String& wildcard) {
  juce::FileChooser chooser(juce::String(title), juce::File::getCurrentWorkingDirectory(),
                            juce::String(wildcard), true);
  const bool chosen = chooser.browseForFileToOpen();
  // Runs for a cancelled dialog too, since the caller may close the window after either outcome.
  // Cancelling gives an empty string.
  EndModalLoop();
  if (!chosen) return String();
  return String(chooser.getResult().getFullPathName().toStdString());
}

String JuceWindowPeer::showFileChooserSave(const String& title, const String& wildcard) {
  juce::FileChooser chooser(juce::String(title), juce::File::getCurrentWorkingDirectory(),
                            juce::String(wildcard), true);
  // True makes the dialog ask before an existing file is chosen for overwriting.
  const bool chosen = chooser.browseForFileToSave(true);
  EndModalLoop();
  if (!chosen) return String();
  return String(chooser.getResult().getFullPathName().toStdString());
}

void JuceWindowPeer::showMessage(const String& title, const String& message) {
  juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::InfoIcon, juce::String(title),
                                    juce::String(message));
  EndModalLoop();
}

void* JuceWindowPeer::getNative() {
  // The void pointer must be cast back to juce::DocumentWindow, not to another base, whose address
  // may differ.
  return static_cast<juce::DocumentWindow*>(this);
}

void JuceWindowPeer::showThresholdSlider(bool visible) {
  showSlider(threshold, visible);
}

void JuceWindowPeer::enableThresholdSlider(bool enabled, double min, double max, double step,
                                           double value) {
  enableSlider(threshold, enabled, min, max, step, value);
}

void JuceWindowPeer::showPersistenceSlider(bool visible) {
  showSlider(persistence, visible);
}

void JuceWindowPeer::enablePersistenceSlider(bool enabled, double min, double max, double step,
                                             double value) {
  enableSlider(persistence, enabled, min, max, step, value);
}

void JuceWindowPeer::showSlider(LabelledSlider& part, bool visible) {
  // Does nothing without a slider, and skips the new layout when the visibility would not change.
  if (!part.slider || part.slider->isVisible() == visible) return;
  part.slider->setVisible(visible);
  layOut();
}

void JuceWindowPeer::enableSlider(LabelledSlider& part, bool enabled, double min, double max,
                                  double step, double value) {
  if (!part.slider) return;
  // The range comes before the value, because the slider clips a value to its current range: with
  // 0 to 1 still set, 120 would become 1. No notification is sent, so the owner does not get its
  // own value back.
  part.slider->setRange(min, max, step);
  part.slider->setValue(value, juce::dontSendNotification);
  part.slider->setEnabled(enabled);
  // Enabling also shows the slider; disabling leaves it visible but inactive, and hiding it takes
  // showSlider.
  if (enabled) showSlider(part, true);
}

void JuceWindowPeer::layOut() {
  // Resizes arrive before the content is in place and again during destruction, after it was taken
  // out; both must leave the widgets alone.
  if (!content || getContentComponent() != content.get()) return;
  const int width = content->getWidth(), height = content->getHeight();
  int top = 0;
  if (urlList) {
    urlList->setBounds(1, 0, width - 2, url_list_height);
    top = urlList->getHeight();
  }
  const bool bothSliders = threshold.isShown() && persistence.isShown();
  // Two sliders share the row inside a one-pixel margin: width 802 gives half 400, so one covers
  // columns 1 to 400 and the other 401 to 800. An odd width leaves one more column free at the
  // right.
  const int half = (width - 2) / 2;
  if (threshold.isShown())
    threshold.slider->setBounds(1, height - slider_height, bothSliders ? half : width - 2,
                                slider_height);
  if (persistence.isShown())
    persistence.slider->setBounds(bothSliders ? half + 1 : 1, height - slider_height,
                                  bothSliders ? half : width - 2, slider_height);
  // One visible slider is enough to reserve the row with its labels. With the URL list and height
  // 600, the canvas starts at 27 and is 600 - 26 - 1 - 47 = 526 high, ending at 553 where the
  // reserved strip begins.
  const int bottom = threshold.isShown() || persistence.isShown() ? sliders_height : 0;
  if (centralWidget) centralWidget->setBounds(1, top + 1, width - 2, height - top - 1 - bottom);
}

void JuceWindowPeer::closeButtonPressed() {
  close();
}

void JuceWindowPeer::resized() {
  // The base class sizes the content first; layOut reads that size.
  juce::DocumentWindow::resized();
  layOut();
}

juce::StringArray JuceWindowPeer::getMenuBarNames() {
  juce::StringArray names;
  if (!owner) return names;
  for (const Menu& item : owner->getMenu().items)
    if (item.isMenu()) names.add(juce::String(item.name));
  return names;
}

juce::PopupMenu JuceWindowPeer::getMenuForIndex(int index, const juce::String& name) {
  if (!owner) return juce::PopupMenu();
  // A fresh copy of the owner's menu is converted at each request, so the pop-up shows its current
  // items. An index outside the list gives an empty menu.
  const Menu root = owner->getMenu();
  if (index < 0 || index >= (int)root.items.size()) return juce::PopupMenu();
  return ToolkitMenu(root.items[index], commandManager.get());
}

// Empty because the items are command items: the command manager invokes them and they arrive in
// perform.
void JuceWindowPeer::menuItemSelected(int menuItemID, int topLevelMenuIndex) {}

juce::ApplicationCommandTarget* JuceWindowPeer::getNextCommandTarget() {
  return findFirstTargetParentComponent();
}

void JuceWindowPeer::getAllCommands(juce::Array<juce::CommandID>& commands) {
  if (!owner) return;
  // Walks the menu tree breadth first, with sub-menus queued as copies. The inner loop runs over
  // the front element while push_back adds to the queue; a deque keeps references to its elements
  // valid then, a vector would not. The front is removed only after its loop ends.
  std::deque<Menu> reached{owner->getMenu()};
  while (!reached.empty()) {
    for (const Menu& item : reached.front().items) {
      // Separators have negative ids and are left out.
      if (item.id > 0) commands.add(item.id);
      if (item.isMenu()) reached.push_back(item);
    }
    reached.pop_front();
  }
}

void JuceWindowPeer::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& result) {
  if (!owner) return;
  const Command cmd = owner->getCommand(id);
  // The ids come from getAllCommands, so an id that the owner's menu shows must also be known to
  // its getCommand.
  PelyxAssert(cmd.isValid());
  result.setInfo(juce::String(cmd.name), juce::String(), juce::String(), 0);
  result.setActive(cmd.enabled);
  result.setTicked(cmd.ticked);
  // Key 0 means that the command has no shortcut.
  if (cmd.key != 0) result.addDefaultKeypress(cmd.key, ToolkitKeys(cmd.modifiers));
}

bool JuceWindowPeer::perform(const InvocationInfo& info) {
  if (owner) owner->executeCommand(info.commandID);
  // True even without an owner: the command counts as handled and is not passed to the next
  // target.
  return true;
}

void JuceWindowPeer::comboBoxChanged(juce::ComboBox* box) {
  // The URL list is the one combo box this window listens to, so box need not be compared.
  if (urlList && owner) owner->onUrlChanged(String(urlList->getText().toStdString()));
}

void JuceWindowPeer::sliderValueChanged(juce::Slider* slider) {
  if (!owner) return;
  // Both sliders report here and are told apart by address. Values set by makeSlider and
  // enableSlider send no notification and so do not reach the owner this way.
  if (slider == threshold.slider.get()) owner->setThreshold(slider->getValue());
  if (slider == persistence.slider.get()) owner->setPersistence(slider->getValue());
}

WindowPeer* Window::createPeer(Window* owner, const String& title, int width, int height) {
  // In a desktop application the peer deletes itself after close, so whoever holds this pointer
  // must drop it once the owner's peer is cleared.
  return new JuceWindowPeer(owner, title, width, height);
}
