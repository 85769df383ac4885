/* winprobe: what Windows itself says about the visible top-level windows,
   run under Wine beside the programs being checked.  Started before them,
   it brings the virtual desktop up, then watches until killed: whenever the
   list changes it prints it, one line a window
     <client width> <client height> <client left> <client top> <title>
   (the client area's corner in desktop coordinates), then a line "end".

   It sends the windows nothing: for another process's window Windows
   answers these calls (GetWindowText included) from what it keeps about the
   window, without asking the window's thread.  And as one process started
   before the programs, it opens no new connection to the X server while
   they start. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static char list[8192], last[8192];

static BOOL CALLBACK add_window(HWND w, LPARAM unused)
{
   char title[256] = "", line[400];
   RECT client;
   POINT corner = {0, 0};
   (void)unused;
   if (!IsWindowVisible(w) || !GetClientRect(w, &client) || !ClientToScreen(w, &corner))
      return TRUE;
   GetWindowTextA(w, title, sizeof title);
   snprintf(line, sizeof line, "%ld %ld %ld %ld %s\n", client.right - client.left,
            client.bottom - client.top, corner.x, corner.y, title);
   if (strlen(list) + strlen(line) < sizeof list)
      strcat(list, line);
   return TRUE;
}

int main(void)
{
   int first = 1;
   GetDesktopWindow();
   for (;;) {
      list[0] = '\0';
      EnumWindows(add_window, 0);
      if (first || strcmp(list, last) != 0) {
         first = 0;
         strcpy(last, list);
         printf("%send\n", list);
         fflush(stdout);
      }
      Sleep(20);
   }
}
