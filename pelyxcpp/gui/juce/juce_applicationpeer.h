// The toolkit's application object, which is at once the Application's peer.
#ifndef PELYXCPP_JUCE_APPLICATIONPEER_H
#define PELYXCPP_JUCE_APPLICATIONPEER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "pelyxcpp/core/pelyx_application.h"

// Made by Application::createPeer; the toolkit's main loop adopts it as its application object
// and deletes it when the loop ends. Works without a display (the screen size is then 0), and
// without DISPLAY set it opens none: the toolkit's fallback, display :0, is never asked.
class JuceApplicationPeer : public juce::JUCEApplication, public PelyxCpp::ApplicationPeer {
 public:
  // Initialises the toolkit and logs the system information lines.
  explicit JuceApplicationPeer(PelyxCpp::Application* owner);
  // Clears the owner's peer when there is an owner.
  ~JuceApplicationPeer() override;

  void runMainEventLoop(int argc, const char** argv) override;
  int getScreenWidth() override;
  int getScreenHeight() override;
  void initialize() override;
  void shutdown() override;
  void setOwner(PelyxCpp::Application* owner) override;
  void* getNative() override;

  // Whether DISPLAY names an X display. Without one, a peer that opens the toolkit's display
  // would open display :0, which may be anyone's.
  static bool isDisplayNamed();

  const juce::String getApplicationName() override { return "Pelyx Demo"; }
  const juce::String getApplicationVersion() override { return "1.0"; }
  bool moreThanOneInstanceAllowed() override { return true; }
  void anotherInstanceStarted(const juce::String&) override {}
  // Toolkit start-up: initialises the toolkit and calls the owner's initialize; a call from
  // inside a running start-up does nothing.
  void initialise(const juce::String& commandLine) override;

 private:
  PelyxCpp::Application* owner;
  bool initialising;
  bool shuttingDown;
};

#endif
