// INI-style profile reader: [section] lines, then key = value lines.
#ifndef CAMLINK_KOVRELPROFILE_H
#define CAMLINK_KOVRELPROFILE_H

// Looks key up in the section of the file. 0 with the value (trimmed of
// leading and trailing white space) in out, which needs room for 100 bytes;
// -1 when the file cannot be opened (reported) or the key is not found.
int get_profile_string(const char *path, const char *section, const char *key, char *out);
// The same in the section "kovrel" of the device configuration file.
int get_default_profile_string(const char *key, char *out);

// Copy szInput into szOutput without its leading, trailing, or leading and
// trailing white space. Both non-null and different buffers (asserted).
char *l_trim(char *szOutput, const char *szInput);
char *r_trim(char *szOutput, const char *szInput);
char *a_trim(char *szOutput, const char *szInput);

#endif
