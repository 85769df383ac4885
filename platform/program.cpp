// What both windowed programs share, on every platform: their start-up
// preparations, the line that reports a failed start-up step, and the
// close-button flag.
#include "platform.h"

#include <allegro.h>

#include <cstdio>

static const char *program_name = "program";

volatile int close_button_pressed = 0;

void close_button_handler(void)
{
    close_button_pressed = 1;
}

void prepare_program(const char *program)
{
    program_name = program;
    prepare_desktop(program);
    prepare_endings(program);
    ignore_settings_files();
}

void report_start_up_failure(const char *what, const char *likely_reason)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_name, what, allegro_error[0] ? allegro_error : likely_reason);
}
