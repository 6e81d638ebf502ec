// The memory of the plugin's hook tables in its white-box tests, linked in
// place of the heap's (plugin/hook_memory.cpp): a test may refuse it, as an
// exhausted heap would.
#pragma once

// While refused, every further table of hooks is refused.
void hook_tables_refused(bool refused);
