// What the launcher shows the person who started it besides its standard
// streams: the failure dialog of a windowed launcher nobody reads on
// standard error, and the notice of a slow first start.
#pragma once
#include "payload/container.h"

/*! show_failure_dialog() : a windowed launcher's failure, shown as a message
 *  box (the product as title, the line, an error icon, OK) and waited for;
 *  nothing on a console launcher or where nobody can answer (a window
 *  station that is not interactive, no display). For set_failure_window. */
void show_failure_dialog(const wchar_t *line);

/*! begin_first_start_feedback() : called as an extraction of the view
 *  begins. Unless built with --no-progress, a thread of its own waits
 *  half a second and, if the extraction is still running, shows a window
 *  with the bytes written out of the whole (windowed launcher) or writes
 *  one line on standard error (console launcher, standard error a
 *  console). Nothing when neither applies; never slows the extraction. */
void begin_first_start_feedback(const PayloadView *view);

/*! end_first_start_feedback() : called when the extraction has ended:
 *  closes the window, if it is up, before it returns. */
void end_first_start_feedback();
