/*
 * The filter expression of a capture: parsed once, its errors shown with
 * the column, and the calls it names chosen in the module when -e does not
 * choose.
 */
#include <stdio.h>

#include "capture.h"

bool compile_filter(const capture_options &o, std::unique_ptr<orvik::expr_node> *expr,
		    std::vector<std::string> *events)
{
	*events = o.events;
	if (o.filter.empty())
		return true;
	orvik::expr_error err;
	*expr = orvik::parse_expression(o.filter, &err);
	if (!*expr) {
		fprintf(stderr, "orvik-capture: the filter expression: %s\n",
			orvik::describe_expr_error(o.filter, err).c_str());
		return false;
	}
	std::set<std::string> named;
	if (events->empty() && orvik::events_required(**expr, &named)) {
		if (named.empty()) {
			fprintf(stderr, "orvik-capture: the filter expression matches no event\n");
			return false;
		}
		events->assign(named.begin(), named.end());
	}
	return true;
}
