/*
 * The three jobs of orvik-capture: live capture, replay of a saved
 * capture, and the listings.
 */
#ifndef ORVIK_CAPTURE_CAPTURE_H
#define ORVIK_CAPTURE_CAPTURE_H

#include <memory>
#include <string>
#include <vector>

#include "filters/expression.h"
#include "options.h"

int run_live(const capture_options &o);
int run_replay(const capture_options &o);
int run_listing(const capture_options &o);
int print_version();

/* Parses o.filter (false after printing its error) and gives the names to
 * select: -e's, or the events the expression alone can match. */
bool compile_filter(const capture_options &o, std::unique_ptr<orvik::expr_node> *expr,
		    std::vector<std::string> *events);

/* Set by SIGINT and SIGTERM. */
extern volatile int g_stop_requested;
void install_stop_handlers();

#endif
