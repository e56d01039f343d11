// The daemon's settings: every path, device, port and default address it uses.
// Each has the module's value as default; the environment variable of the same
// name overrides it (tests point them into a temporary folder).
#ifndef CAMLINK_SETTINGS_H
#define CAMLINK_SETTINGS_H

// Returns the setting's value; never null for a name in the table. A name not
// in the table is a programming error: it is logged and null is returned.
const char *cl_setting(const char *name);
// The same, as a number (ports); the default when the text is not a number.
int cl_setting_int(const char *name);

struct cl_setting_def {
    const char *name;      // also the environment variable
    const char *def;       // the module's value
    const char *what;
};
// The whole table, ending in a row with a null name (for the README and tests).
extern const cl_setting_def cl_settings_table[];

#endif
