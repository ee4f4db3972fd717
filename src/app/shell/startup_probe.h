#pragma once

namespace vantrel {

// Start-up measurement for the benchmark: when VANTREL_EXIT_AFTER_FIRST_FRAME
// is set, the first painted frame of the landing page prints the time since
// the process started ("first-frame-ms N") and quits the app.
class StartupProbe {
public:
    static void firstFramePainted();
};

} // namespace vantrel
