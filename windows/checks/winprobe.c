/* winprobe: what Windows itself says about the visible top-level windows, run
   under Wine beside the program being checked.  One line a window:
     <client width> <client height> <client left> <client top> <title>
   with the client area's corner in screen (virtual desktop) coordinates.
   Each window listed is also sent WM_NULL (see print_window).
   With WINPROBE_HOLD set it brings the desktop up and sleeps until killed. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

static BOOL CALLBACK print_window(HWND w, LPARAM unused)
{
   char title[256];
   RECT client;
   POINT corner = {0, 0};
   (void)unused;
   if (!IsWindowVisible(w) || !GetClientRect(w, &client) || !ClientToScreen(w, &corner))
      return TRUE;
   /* A message for the window's thread, which does nothing on its own: under
      Wine the library's window thread can be left waiting in GetMessage
      for a message that PeekMessage saw, with the program's start-up
      waiting on that thread; any new message ends the wait, and a thread
      that handles one also shows what was drawn in its windows. */
   PostMessageA(w, WM_NULL, 0, 0);
   GetWindowTextA(w, title, sizeof title);
   printf("%ld %ld %ld %ld %s\n", client.right - client.left, client.bottom - client.top,
          corner.x, corner.y, title);
   return TRUE;
}

int main(void)
{
   if (getenv("WINPROBE_HOLD")) {
      GetDesktopWindow();
      Sleep(INFINITE);
   }
   EnumWindows(print_window, 0);
   return 0;
}
