// The local zone as a zone of the date/tz library, for calendar arithmetic
// in local time (the texts of clock.h are written in it).
#pragma once

#include <date/tz.h>

namespace tevako::core {

// The zone of local texts: TZ when set, else the system's zone, or the one
// set by setLocalZoneForTesting. It lives as long as the process. Null only
// when the zone database is unusable (local texts are then written in UTC).
const date::time_zone* localTimeZone();

}  // namespace tevako::core
