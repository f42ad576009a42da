# cmake -DSTUB=FILE -P stubtrailer.cmake
# Appends 36 bytes of 0xFF to a freshly linked Windows stub. A PE image ends in the zero padding
# of its last section, and 36 zero bytes read as the footer of an empty archive (no entries, a
# CRC of nothing), so a bare stub would "extract" nothing and succeed. These bytes read as a
# footer with a negative entry count: a bare stub reports that it carries no archive. Windows
# ignores bytes behind the image, and an installer's archive follows them.
string(ASCII 255 byte)
string(REPEAT "${byte}" 36 trailer)
file(APPEND "${STUB}" "${trailer}")
