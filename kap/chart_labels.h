// What a chart says of itself beyond its geometry: its title, number and the
// units and datum of its soundings. An empty field keeps the header's
// standard text for it.
#pragma once

#include <string>

struct ChartLabels {
    std::string title;         // BSB/NA; empty: "KAP <chart name> AT <date>"
    std::string number;        // NU; empty: UNKNOWN
    std::string depthunits;    // UN; empty: METERS
    std::string soundingdatum; // SD; empty: LOWEST LOW WATER
};
