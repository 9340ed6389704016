// The toolkit's document window behind a Window: its menu bar and commands, the URL list, the
// threshold and persistence sliders and the central canvas.
#ifndef PELYXCPP_JUCE_WINDOWPEER_H
#define PELYXCPP_JUCE_WINDOWPEER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "pelyxcpp/gui/pelyx_window.h"

// Made by Window::createPeer. With the application's desktop flag it has the title-bar buttons,
// the URL list at the top and the two sliders (hidden until shown) at the bottom; without it
// none of these. Commands, URL changes and slider values go to the owner while it has one.
class JuceWindowPeer : public juce::DocumentWindow,
                       public juce::MenuBarModel,
                       public juce::ApplicationCommandTarget,
                       public juce::ComboBox::Listener,
                       public juce::Slider::Listener,
                       public PelyxCpp::WindowPeer {
 public:
  // A window of that title and content size, centred on the screen and shown; no menu bar
  // until the first populateMenu.
  JuceWindowPeer(PelyxCpp::Window* owner, const PelyxCpp::String& title, int width, int height);
  // Logs "Destroying window...", clears the owner's peer, destroys the canvas's component and
  // every part, logs "Destroyed window".
  ~JuceWindowPeer() override;

  void setOwner(PelyxCpp::Window* owner) override;
  // Owns the canvas's component from then on; the command shortcuts get its keys before it.
  void setCentralWidget(PelyxCpp::Canvas* canvas) override;
  void populateMenu() override;
  // Item ids count from 1 in the order of the calls.
  void addPreferiteUrl(const PelyxCpp::String& url) override;
  void setUrl(const PelyxCpp::String& url) override;
  PelyxCpp::String getUrl() override;
  // With the desktop flag the window detaches from its owner at once, hides, and is destroyed
  // by a message posted before the toolkit's quit request, so a caller inside the window's own
  // callbacks (the close button, a command) returns into a live window. Always asks the
  // toolkit to quit.
  void close() override;
  // Modal dialogs starting in the working directory; wildcard holds patterns separated by ";".
  PelyxCpp::String showFileChooser(const PelyxCpp::String& title,
                                   const PelyxCpp::String& wildcard) override;
  // Asks before overwriting an existing file.
  PelyxCpp::String showFileChooserSave(const PelyxCpp::String& title,
                                       const PelyxCpp::String& wildcard) override;
  void showMessage(const PelyxCpp::String& title, const PelyxCpp::String& message) override;
  // This peer as its juce::DocumentWindow.
  void* getNative() override;
  void showThresholdSlider(bool visible) override;
  // Sets range, step and value without reporting it, enables or disables; enabling also shows.
  void enableThresholdSlider(bool enabled, double min, double max, double step,
                             double value) override;
  void showPersistenceSlider(bool visible) override;
  void enablePersistenceSlider(bool enabled, double min, double max, double step,
                               double value) override;

  // The toolkit's callbacks.
  void closeButtonPressed() override;
  void resized() override;
  // The names of the root items of the owner's menu that are sub-menus.
  juce::StringArray getMenuBarNames() override;
  // Item index of the owner's root menu (counting every item), converted.
  juce::PopupMenu getMenuForIndex(int index, const juce::String& name) override;
  void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;
  juce::ApplicationCommandTarget* getNextCommandTarget() override;
  // The command ids of the owner's menu tree, breadth first.
  void getAllCommands(juce::Array<juce::CommandID>& commands) override;
  // The owner's command, which must be valid (internal check).
  void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& result) override;
  bool perform(const InvocationInfo& info) override;
  void comboBoxChanged(juce::ComboBox* box) override;
  void sliderValueChanged(juce::Slider* slider) override;

 private:
  // A slider and the label attached above it; both null without the desktop flag.
  struct LabelledSlider {
    std::unique_ptr<juce::Slider> slider;
    std::unique_ptr<juce::Label> label;
    bool isShown() const { return slider && slider->isVisible(); }
  };

  // The layout of the installed content's parts for its current size.
  void layOut();
  // The slider named name with the label text, hidden and disabled, in the content.
  LabelledSlider makeSlider(const char* name, const char* text);
  void showSlider(LabelledSlider& part, bool visible);
  void enableSlider(LabelledSlider& part, bool enabled, double min, double max, double step,
                    double value);

  PelyxCpp::Window* owner;
  const bool desktop;
  bool closing;
  juce::TooltipWindow tooltips;
  std::unique_ptr<juce::ApplicationCommandManager> commandManager;
  std::unique_ptr<juce::Component> content;
  std::unique_ptr<juce::ComboBox> urlList;
  LabelledSlider threshold, persistence;
  std::unique_ptr<juce::Component> centralWidget;
};

#endif
