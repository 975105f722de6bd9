// PROJ, loaded the first time a GeoTIFF needs a code looked up in its
// database. libgeotiff is linked from its static archive and its calls to
// PROJ land in input/proj_loader.cpp, which forwards them to libproj opened
// with dlopen: a run on a grid known without the database (World or Web
// Mercator, a Mercator of its own on WGS 84) never loads PROJ and the dozens
// of libraries it brings.
#pragma once

// Loads libproj when that has not been tried yet; true when it is there.
bool proj_available();

// The library PROJ is looked for as (its soname, "libproj.so.25").
const char* proj_library_name();
