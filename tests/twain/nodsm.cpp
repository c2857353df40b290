// A library under the Source Manager's file name that has no DSM_Entry.
extern "C" __attribute__((visibility("default"))) int not_a_source_manager() { return 1; }
