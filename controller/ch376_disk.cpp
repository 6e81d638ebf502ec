// Disk, directory and file commands. Not yet carried out: each command only
// selects itself.
#include "ch376_internal.h"

void ch376_disk_mount(ch376*) {}
void ch376_file_open(ch376*) {}
void ch376_file_enum_go(ch376*) {}
void ch376_file_create(ch376*) {}
void ch376_file_erase(ch376*) {}
void ch376_dir_create(ch376*) {}
void ch376_disk_capacity(ch376*) {}
void ch376_disk_query(ch376*) {}
void ch376_set_file_name_data(ch376*, uint8_t) {}
void ch376_file_close_data(ch376*, uint8_t) {}
void ch376_get_file_size_data(ch376*, uint8_t) {}
