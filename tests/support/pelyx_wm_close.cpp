// Asks a window to close as a window manager's close button does: a WM_DELETE_WINDOW client
// message of the WM_PROTOCOLS kind. Usage: pelyx_wm_close <window id>, on the display of
// DISPLAY. Exits 0 once the message is sent, 1 on a bad argument or without a display.
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long window = argc == 2 ? strtoul(argv[1], &end, 0) : 0;
  if (!window || *end) {
    fprintf(stderr, "usage: pelyx_wm_close <window id>\n");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XCloseDisplay(display);
  return 0;
}
