// Directory-entry commands. Not yet carried out: each command only selects
// itself.
#include "ch376_internal.h"

void ch376_dir_info_read_data(ch376*, uint8_t) {}
void ch376_wr_ofs_data_data(ch376*, uint8_t) {}
void ch376_dir_info_save(ch376*) {}
