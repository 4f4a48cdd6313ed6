/*
 * Holds the single settings object, built on the first call.
 */
#include "patch/ProcessSettings.h"

namespace halvorine {

ProcessSettings& processSettings()
{
    static ProcessSettings settings;
    return settings;
}

} // namespace halvorine
