// The link's promised times as its tests hold them. They are written here as
// the figures of the link's own description, never taken from the product's
// constants: a wait lengthened in the product would lengthen a bound made of
// its constant with it, and no test would notice.
#pragma once

// A reply that does not come: the reply read waits the read time-out, reads
// once more, and then fails; the read time-out is 1000 ms, or 15000 ms for a
// request with the long wait.
inline constexpr long long kReplyReadMs = 1000;
inline constexpr long long kLongReplyReadMs = 15000;

// Starting the monitor without a service: it polls every 100 ms for
// communication and gives up once 5000 ms have passed.
inline constexpr long long kInitWaitMs = 5000;
inline constexpr long long kInitPollMs = 100;

// How soon the link stands again once a service is up, whatever the monitor
// was doing then: the exchange that finds the old link gone (or the new
// one not yet made) is asked for by the timer at most a second and one
// 100 ms tick after the last traffic (1100 ms); it fails at once, or after
// the two reads of 1000 ms of a status reply that does not come (2000 ms);
// the monitor pauses 1000 ms and connects; the first exchange of the new
// link is asked for at the next tick (100 ms), since the last request lies
// a pause back. 4200 ms of the monitor's own waits, and 300 ms for the
// work and the short polls between its steps (a channel connects again
// every 100 ms), of which an idle machine spends a few tens of
// milliseconds, a ThreadSanitizer build about a hundred more. The time the
// steps waited for a processor is measured where the bound is checked
// (SchedulingDelay).
inline constexpr long long kReconnectionMs = 1100 + 2000 + 1000 + 100 + 300;
