// Byte-stream commands. Not yet carried out: each command only selects itself.
#include "ch376_internal.h"

void ch376_byte_locate_data(ch376*, uint8_t) {}
void ch376_byte_read_data(ch376*, uint8_t) {}
void ch376_byte_rd_go(ch376*) {}
void ch376_byte_write_data(ch376*, uint8_t) {}
void ch376_wr_req_data_data(ch376*, uint8_t) {}
void ch376_byte_wr_go(ch376*) {}
