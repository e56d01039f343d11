// A short scripted session of the real camlink with the simulated camera,
// flight controller and phone (the system tests' harness: CameraRig): the
// start-up, the flight controller's capability request, the camera session,
// a phone that takes a photo, changes a setting and records (its video on
// the phone's video port), the phone lost and a new one served, the end by
// SIGTERM. Each step is printed as it ends.
#ifndef TOOLS_SESSION_SESSION_H
#define TOOLS_SESSION_SESSION_H

#include <string>

struct SessionOptions {
    bool module = false;       // build/arm-linux/camlink under qemu-arm
    std::string program;       // another daemon program (empty: the build's)
    std::string network;       // where it runs, for the summary
    bool verbose = false;      // the daemon's whole output at the end
    int folder_fd = -1;        // the temporary folder's path is written here (and the descriptor closed)
};

// True when every step passed. Returns only once the daemon and every
// process it started have ended and its temporary folder is gone.
bool run_camlink_session(const SessionOptions &o);

#endif
