// The toolkit's application peer, Application::createPeer and the application directory.
#include "juce_applicationpeer.h"

#include <stdlib.h>

#include "pelyx.h"

using PelyxCpp::Application;
using PelyxCpp::ApplicationPeer;
using PelyxCpp::String;

static const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

// Null without a display named by DISPLAY: the toolkit would then open display :0, someone
// else's, and an action that needs no window would depend on it.
static const juce::Displays::Display* GetPrimaryDisplay() {
  if (!JuceApplicationPeer::isDisplayNamed()) return nullptr;
  return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
}

static juce::Rectangle<int> GetScreenArea() {
  const juce::Displays::Display* display = GetPrimaryDisplay();
  // Cuts the usable area to the display itself: a 1920 x 1080 display with a 30-pixel panel gives
  // 1920 x 1050. With no display the empty rectangle makes width and height 0.
  return display ? display->totalArea.getIntersection(display->userArea) : juce::Rectangle<int>();
}

static void LogLocation(const char* format, juce::File::SpecialLocationType type) {
  PelyxCppLog("APPL", "INFO", format,
              juce::File::getSpecialLocation(type).getFullPathName().toRawUTF8());
}

JuceApplicationPeer::JuceApplicationPeer(Application* owner)
    : owner(owner), initialising(false), shuttingDown(false) {
  // Comes before the display query and the log lines, which already use the toolkit; initialise
  // repeats the call at start-up.
  juce::initialiseJuce_GUI();

  const juce::Displays::Display* display = GetPrimaryDisplay();
  juce::Rectangle<int> area = display ? display->userArea : juce::Rectangle<int>();
  PelyxCppLog("APPL", "INFO", "Desktop area %d %d %d %d", area.getX(), area.getY(),
              area.getWidth(), area.getHeight());
  PelyxCppLog("APPL", "INFO", "Time and date %s",
              juce::Time::getCurrentTime().toString(true, true, true, false).toRawUTF8());
  PelyxCppLog("APPL", "INFO", "User logon name %s",
              juce::SystemStats::getLogonName().toRawUTF8());
  PelyxCppLog("APPL", "INFO", "Full user name %s",
              juce::SystemStats::getFullUserName().toRawUTF8());
  PelyxCppLog("APPL", "INFO", "Operating system %s",
              juce::SystemStats::getOperatingSystemName().toRawUTF8());
  PelyxCppLog("APPL", "INFO", "CPU speed %dmhz", juce::SystemStats::getCpuSpeedInMegahertz());
  PelyxCppLog("APPL", "INFO", "Number of CPUs %d", juce::SystemStats::getNumCpus());
  PelyxCppLog("APPL", "INFO", "CPU has MMX %s", YesNo(juce::SystemStats::hasMMX()));
  PelyxCppLog("APPL", "INFO", "CPU has SSE %s", YesNo(juce::SystemStats::hasSSE()));
  PelyxCppLog("APPL", "INFO", "CPU has SSE2 %s", YesNo(juce::SystemStats::hasSSE2()));
  PelyxCppLog("APPL", "INFO", "CPU has 3DNOW %s", YesNo(juce::SystemStats::has3DNow()));
  PelyxCppLog("APPL", "INFO", "Memory size %dmb ", juce::SystemStats::getMemorySizeInMegabytes());
  LogLocation("Current executable file %s", juce::File::currentExecutableFile);
  LogLocation("Current pelyxcpp file %s", juce::File::currentApplicationFile);
  PelyxCppLog("APPL", "INFO", "Current working directory %s",
              juce::File::getCurrentWorkingDirectory().getFullPathName().toRawUTF8());
  LogLocation("User home directory %s", juce::File::userHomeDirectory);
  LogLocation("User documents directory %s", juce::File::userDocumentsDirectory);
  LogLocation("User pelyxcpp data directory %s", juce::File::userApplicationDataDirectory);
  LogLocation("Common pelyxcpp data directory %s", juce::File::commonApplicationDataDirectory);
  LogLocation("Temp directory: %s", juce::File::tempDirectory);
}

JuceApplicationPeer::~JuceApplicationPeer() {
  PelyxCppLog("JUCE", "JUCE", "Destroying application...");
  // An owner that outlives this object must not keep a pointer to it. After setOwner(nullptr) no
  // owner is touched here.
  if (owner) owner->peer = nullptr;
  PelyxCppLog("JUCE", "JUCE", "Destroyed application");
}

void JuceApplicationPeer::runMainEventLoop(int argc, const char** argv) {
  // The toolkit's main calls createInstance, which hands back this very object, then drives
  // initialise, the message loop and shutdown on it. It deletes the object before returning, so no
  // member may be used after this call.
  juce::JUCEApplicationBase::main(argc, argv);
}

bool JuceApplicationPeer::isDisplayNamed() {
  const char* display = getenv("DISPLAY");
  // A DISPLAY that is set but empty counts as not named.
  return display && *display;
}

int JuceApplicationPeer::getScreenWidth() {
  return GetScreenArea().getWidth();
}

int JuceApplicationPeer::getScreenHeight() {
  return GetScreenArea().getHeight();
}

void JuceApplicationPeer::initialize() {
  // Goes through the toolkit's own start-up method, so both ways in share one re-entry guard.
  initialise(juce::String());
}

void JuceApplicationPeer::initialise(const juce::String& commandLine) {
  // The owner's initialize may come back here through its peer; the flag ends that recursion. It
  // is cleared afterwards, so a later, separate start-up runs in full.
  if (initialising) return;
  initialising = true;
  juce::initialiseJuce_GUI();
  if (owner) owner->initialize();
  initialising = false;
}

void JuceApplicationPeer::shutdown() {
  // Guards against the owner's shutdown calling back into this method.
  if (shuttingDown) return;
  shuttingDown = true;
  if (owner) {
    // The owner shuts down while the toolkit is still up, since its windows and timers need it.
    // Its peer is cleared next, so nothing reaches this object through the owner once the toolkit
    // is down.
    owner->shutdown();
    owner->peer = nullptr;
  }
  juce::shutdownJuce_GUI();
  shuttingDown = false;
}

void JuceApplicationPeer::setOwner(Application* newOwner) {
  owner = newOwner;
}

void* JuceApplicationPeer::getNative() {
  // With several base classes the address depends on the base chosen. AdoptCurrentPeer casts the
  // void pointer back to exactly this type, so the two casts must change together.
  return static_cast<juce::JUCEApplicationBase*>(this);
}

// The toolkit's application-creation hook: adopts the current application's peer.
static juce::JUCEApplicationBase* AdoptCurrentPeer() {
  // Runs inside the toolkit's main, so by then the application must be current and have its peer.
  // It returns the existing peer instead of making a second one.
  Application* application = Application::current;
  PelyxAssert(application && application->peer);
  return static_cast<juce::JUCEApplicationBase*>(application->peer->getNative());
}

ApplicationPeer* Application::createPeer(Application* owner) {
  // Only stores the function. It is called when the main loop starts, so Application::current need
  // not be set yet while the peer is being made.
  juce::JUCEApplicationBase::createInstance = AdoptCurrentPeer;
  return new JuceApplicationPeer(owner);
}

String Application::getDirectory(int which) {
  // Directory 0 is the one known here; other numbers give an empty string.
  if (which != 0) return String();
  juce::File application = juce::File::getSpecialLocation(juce::File::currentApplicationFile);
  String folder = String(application.getParentDirectory().getFullPathName().toStdString());
  // Gives forward slashes and no trailing one, so a caller can append "/name": an executable
  // /opt/demo/viewer gives "/opt/demo". One directly in the root gives an empty string, as its
  // parent "/" is stripped too.
  folder = folder.replace("\\", "/");
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}
