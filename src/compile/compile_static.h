// quor --static compile: the static build of the application for the
// selected platform, in the command layer's terms.
#pragma once

/// Links the application into one executable for the selected platform:
/// named after the application, in its home for this machine's platform, in
/// the platform's cache for another.
void compileStatic();
