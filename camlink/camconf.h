// Camera settings file (setting CAMLINK_CAM_CONF, /pref/cam.conf on the
// module): the confirmed video resolution, color style and white balance,
// kept across restarts of the daemon and of the camera. One "key=value" line
// each ("resolution", "colstyle", "wblance"), a line only for a value that is
// not 0. Written and removed by shell commands, read with buffered line input.
#ifndef CAMLINK_CAMCONF_H
#define CAMLINK_CAMCONF_H

#include "k47json.h"

// Reads the file into the confirmed values and sends the camera the color
// style and white balance found (5 ms after each). A value outside its table
// is ignored. 0 when the file was read to its end, -1 when it could not be
// opened (nothing changes).
int load_camera_config(JsonSessionRecord *session);
// Rewrites the file from the confirmed values: the new file is written next
// to it and moved over it, so the file is always the old or the new one.
// With all three values 0 the file is removed. 0; -1 for a null session or a
// new file that could not be written (the old file stays).
int save_camera_config(JsonSessionRecord *session);
// Removes the file; 0.
int remove_camera_config(void);

#endif
