/*
 * The three jobs of orvik-capture: live capture, replay of a saved
 * capture, and the listings.
 */
#ifndef ORVIK_CAPTURE_CAPTURE_H
#define ORVIK_CAPTURE_CAPTURE_H

#include "options.h"

int run_live(const capture_options &o);
int run_replay(const capture_options &o);
int run_listing(const capture_options &o);
int print_version();

/* Set by SIGINT and SIGTERM. */
extern volatile int g_stop_requested;
void install_stop_handlers();

#endif
