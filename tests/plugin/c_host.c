/* A host written in C: it includes the plugin's header and names what a host
 * needs of it, the record and the entry points' types. Built as C11 with
 * every warning. */
#include "zentrixmod.h"

typedef PluginRecord* (*c_host_create)(const char* const*, pthread_mutex_t*);
typedef void (*c_host_write)(PluginRecord*, uint32_t, uint32_t);
typedef void (*c_host_read)(PluginRecord*, uint32_t, uint8_t*);

int c_host_entry_points_have_their_types(void);
int c_host_entry_points_have_their_types(void) {
    c_host_create create = CreatePlugin;
    c_host_write write = WriteIO;
    c_host_read read = ReadIO;
    return create != NULL && write != NULL && read != NULL &&
           offsetof(PluginRecord, settingsView) > offsetof(PluginRecord, name);
}
