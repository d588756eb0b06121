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
