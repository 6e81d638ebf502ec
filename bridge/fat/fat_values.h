/* FAT's short directory entry and the values that describe it, in the subset
 * of C that both C++ and the C of SDCC (the Z80 examples) accept: the 32-byte
 * record, the offset of each field, the attribute bits, the short-name
 * lengths and the bit fields of packed dates and times. fat_format.h builds
 * on it; nothing else restates a value written here.
 *
 * Each value is written once, with its C++ type, as FAT_CONSTANT(type, name,
 * value): a constexpr of that type in C++, an enumeration constant in C. */
#ifndef FAT_VALUES_H
#define FAT_VALUES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define FAT_CONSTANT(type, name, value) constexpr type name = value;
#else
#define FAT_CONSTANT(type, name, value) enum { name = (value) };
#endif

/* File attribute bits of DIR_Attr. */
FAT_CONSTANT(uint8_t, ATTR_READ_ONLY, 0x01)
FAT_CONSTANT(uint8_t, ATTR_HIDDEN, 0x02)
FAT_CONSTANT(uint8_t, ATTR_SYSTEM, 0x04)
FAT_CONSTANT(uint8_t, ATTR_VOLUME_ID, 0x08)
FAT_CONSTANT(uint8_t, ATTR_DIRECTORY, 0x10)
FAT_CONSTANT(uint8_t, ATTR_ARCHIVE, 0x20)

/* A short name: an 8-character base and a 3-character extension,
 * blank-padded, without the dot. */
FAT_CONSTANT(size_t, FAT_SHORT_BASE_LENGTH, 8)
FAT_CONSTANT(size_t, FAT_SHORT_EXTENSION_LENGTH, 3)
FAT_CONSTANT(size_t, FAT_SHORT_NAME_LENGTH, FAT_SHORT_BASE_LENGTH + FAT_SHORT_EXTENSION_LENGTH)

/* The 32-byte FAT short directory entry. Multi-byte fields are stored
 * little-endian byte by byte, so the record reads the same on every host and
 * may lie anywhere in the chip's byte buffer. Use fat_get16/fat_put16 and
 * fat_get32/fat_put32 (fat_format.h) to access them. */
struct FatDirInfo {
    uint8_t DIR_Name[FAT_SHORT_NAME_LENGTH];
    uint8_t DIR_Attr;
    uint8_t DIR_NTRes;
    uint8_t DIR_CrtTimeTenth;
    uint8_t DIR_CrtTime[2];
    uint8_t DIR_CrtDate[2];
    uint8_t DIR_LstAccDate[2];
    uint8_t DIR_FstClusHI[2];
    uint8_t DIR_WrtTime[2];
    uint8_t DIR_WrtDate[2];
    uint8_t DIR_FstClusLO[2];
    uint8_t DIR_FileSize[4];
};
#ifndef __cplusplus
typedef struct FatDirInfo FatDirInfo;
#endif

/* The entry's size and the offset of each field, for code that holds the
 * entry as bytes. */
FAT_CONSTANT(size_t, FAT_ENTRY_SIZE, sizeof(FatDirInfo))
FAT_CONSTANT(size_t, FAT_ENTRY_NAME_AT, offsetof(FatDirInfo, DIR_Name))
FAT_CONSTANT(size_t, FAT_ENTRY_ATTR_AT, offsetof(FatDirInfo, DIR_Attr))
FAT_CONSTANT(size_t, FAT_ENTRY_NTRES_AT, offsetof(FatDirInfo, DIR_NTRes))
FAT_CONSTANT(size_t, FAT_ENTRY_CRT_TENTH_AT, offsetof(FatDirInfo, DIR_CrtTimeTenth))
FAT_CONSTANT(size_t, FAT_ENTRY_CRT_TIME_AT, offsetof(FatDirInfo, DIR_CrtTime))
FAT_CONSTANT(size_t, FAT_ENTRY_CRT_DATE_AT, offsetof(FatDirInfo, DIR_CrtDate))
FAT_CONSTANT(size_t, FAT_ENTRY_ACC_DATE_AT, offsetof(FatDirInfo, DIR_LstAccDate))
FAT_CONSTANT(size_t, FAT_ENTRY_CLUS_HI_AT, offsetof(FatDirInfo, DIR_FstClusHI))
FAT_CONSTANT(size_t, FAT_ENTRY_WRT_TIME_AT, offsetof(FatDirInfo, DIR_WrtTime))
FAT_CONSTANT(size_t, FAT_ENTRY_WRT_DATE_AT, offsetof(FatDirInfo, DIR_WrtDate))
FAT_CONSTANT(size_t, FAT_ENTRY_CLUS_LO_AT, offsetof(FatDirInfo, DIR_FstClusLO))
FAT_CONSTANT(size_t, FAT_ENTRY_FILE_SIZE_AT, offsetof(FatDirInfo, DIR_FileSize))

/* FAT times and dates, as the FAT standard packs them: a date holds the year
 * since 1980 (7 bits), the month and the day; a time the hour, the minute and
 * the second in pairs. */
FAT_CONSTANT(int, FAT_YEAR_BASE, 1980)
FAT_CONSTANT(int, FAT_YEAR_SHIFT, 9)
FAT_CONSTANT(int, FAT_MONTH_SHIFT, 5)
FAT_CONSTANT(unsigned, FAT_MONTH_MASK, 0x0F)
FAT_CONSTANT(unsigned, FAT_DAY_MASK, 0x1F)
FAT_CONSTANT(int, FAT_HOUR_SHIFT, 11)
FAT_CONSTANT(int, FAT_MINUTE_SHIFT, 5)
FAT_CONSTANT(unsigned, FAT_MINUTE_MASK, 0x3F)
FAT_CONSTANT(unsigned, FAT_SECOND_MASK, 0x1F)
FAT_CONSTANT(int, FAT_SECONDS_PER_UNIT, 2)

#undef FAT_CONSTANT

#endif
