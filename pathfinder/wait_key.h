// Waits for one key press after printing a prompt, as the Windows command
// interpreter's PAUSE does; the console program ends through it.
#ifndef PATHFINDER_WAIT_KEY_H
#define PATHFINDER_WAIT_KEY_H

// Returns after one key on a terminal (all the bytes it sends: an arrow, a
// function key, a UTF-8 letter), after one byte from a file or pipe, and at
// once when standard input is closed or exhausted.
void wait_for_key();

#endif
