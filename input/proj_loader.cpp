// Each function of PROJ that libgeotiff or this program calls is defined
// here with the prototype of <proj.h>, so the compiler checks it, and
// forwards to the function of that name in libproj, found on first use.
// Without libproj every call fails as PROJ's own calls fail: null objects,
// zero counts.
//
// The definitions are hidden: the program never exports them, so that
// libproj's calls between its own functions stay within libproj.
#ifndef PROJ_DLL
#define PROJ_DLL __attribute__((visibility("hidden")))
#endif
#include <proj.h>

#include "input/proj_loader.h"

#include <cmath>
#include <cstring>

#include "platform/library.h"

#ifndef MORVALEN_PROJ_SONAME
#error "MORVALEN_PROJ_SONAME names the PROJ library to load"
#endif

namespace {

void* proj_library()
{
    // A static local is initialised once, on the first call, even with several threads. A failed
    // load is remembered as null and not tried again, and nothing here closes the library, so the
    // function pointers taken from it stay usable.
    static void* const library = open_library(MORVALEN_PROJ_SONAME);
    return library;
}

template <typename Function>
Function proj_function(const char* name)
{
    void* library = proj_library();
    // A missing library and a missing function both come out as null, so the wrappers need a
    // single test.
    void* symbol = library != nullptr ? library_symbol(library, name) : nullptr;
    Function function = nullptr;
    static_assert(sizeof function == sizeof symbol, "function pointers are data pointers here");
    // C++ has no static_cast from a data pointer to a function pointer, so the bits are copied;
    // the assertion above ensures that the copy fills the whole pointer.
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

} // namespace

// Asking this loads the library if nothing has yet. True means that it opened, not that each
// function was found in it: a wrapper can still give its failure value.
bool proj_available() { return proj_library() != nullptr; }

// The name set at build time, returned whether or not the library loads.
const char* proj_library_name() { return MORVALEN_PROJ_SONAME; }

// The real function `name`, null when libproj or the function is missing.
#define REAL(name) static const auto real = proj_function<decltype(&name)>(#name)

PJ_CONTEXT* proj_context_create(void)
{
    // REAL gives each wrapper its own static pointer, looked up on the wrapper's first call. The
    // name inside it must be that of the enclosing function: another function of the same type
    // would compile and be called instead.
    REAL(proj_context_create);
    return real != nullptr ? real() : nullptr;
}

PJ_CONTEXT* proj_context_destroy(PJ_CONTEXT* ctx)
{
    REAL(proj_context_destroy);
    // PROJ's own function returns null as well, so the result does not show whether anything was
    // released.
    return real != nullptr ? real(ctx) : nullptr;
}

PJ_LOG_LEVEL proj_log_level(PJ_CONTEXT* ctx, PJ_LOG_LEVEL log_level)
{
    REAL(proj_log_level);
    // With nothing loaded there is nothing to log, so the previous level is given as none.
    return real != nullptr ? real(ctx, log_level) : PJ_LOG_NONE;
}

PJ* proj_destroy(PJ* P)
{
    REAL(proj_destroy);
    // Null is also what PROJ returns after a real destroy, so assigning the result back to the
    // pointer clears it in both cases.
    return real != nullptr ? real(P) : nullptr;
}

PJ* proj_create_from_database(PJ_CONTEXT* ctx, const char* auth_name, const char* code, PJ_CATEGORY category,
                              int usePROJAlternativeGridNames, const char* const* options)
{
    REAL(proj_create_from_database);
    // A null here looks the same as a code the database does not have; proj_available tells the
    // two apart.
    return real != nullptr ? real(ctx, auth_name, code, category, usePROJAlternativeGridNames, options) : nullptr;
}

int proj_uom_get_info_from_database(PJ_CONTEXT* ctx, const char* auth_name, const char* code, const char** out_name,
                                    double* out_conv_factor, const char** out_category)
{
    REAL(proj_uom_get_info_from_database);
    // On the fallback path the out parameters are not written. Callers have to test for 0 before
    // reading them, here and in the other wrappers that return int.
    return real != nullptr ? real(ctx, auth_name, code, out_name, out_conv_factor, out_category) : 0;
}

const char* proj_get_name(const PJ* obj)
{
    REAL(proj_get_name);
    // The text belongs to the PROJ object and lasts no longer than it does.
    return real != nullptr ? real(obj) : nullptr;
}

const char* proj_get_id_code(const PJ* obj, int index)
{
    REAL(proj_get_id_code);
    // Null can also mean that the object has no identifier at this index, so test it before
    // parsing it as a number.
    return real != nullptr ? real(obj, index) : nullptr;
}

PJ_TYPE proj_get_type(const PJ* obj)
{
    REAL(proj_get_type);
    // The unknown type equals no particular kind of CRS, so a caller's comparison with one fails.
    return real != nullptr ? real(obj) : PJ_TYPE_UNKNOWN;
}

PJ* proj_crs_get_coordinate_system(PJ_CONTEXT* ctx, const PJ* crs)
{
    REAL(proj_crs_get_coordinate_system);
    // A non-null result is a new object that the caller must release with proj_destroy; the same
    // goes for the other wrappers that derive one PJ from another.
    return real != nullptr ? real(ctx, crs) : nullptr;
}

PJ* proj_crs_get_coordoperation(PJ_CONTEXT* ctx, const PJ* crs)
{
    REAL(proj_crs_get_coordoperation);
    return real != nullptr ? real(ctx, crs) : nullptr;
}

PJ* proj_crs_get_datum_forced(PJ_CONTEXT* ctx, const PJ* crs)
{
    REAL(proj_crs_get_datum_forced);
    return real != nullptr ? real(ctx, crs) : nullptr;
}

PJ* proj_crs_get_geodetic_crs(PJ_CONTEXT* ctx, const PJ* crs)
{
    REAL(proj_crs_get_geodetic_crs);
    return real != nullptr ? real(ctx, crs) : nullptr;
}

int proj_cs_get_axis_info(PJ_CONTEXT* ctx, const PJ* cs, int index, const char** out_name, const char** out_abbrev,
                          const char** out_direction, double* out_unit_conv_factor, const char** out_unit_name,
                          const char** out_unit_auth_name, const char** out_unit_code)
{
    REAL(proj_cs_get_axis_info);
    // Several neighbours share the type const char**, so the compiler would not notice two of them
    // swapped. Keep the order of the prototype.
    return real != nullptr ? real(ctx, cs, index, out_name, out_abbrev, out_direction, out_unit_conv_factor,
                                  out_unit_name, out_unit_auth_name, out_unit_code)
                           : 0;
}

int proj_coordoperation_get_method_info(PJ_CONTEXT* ctx, const PJ* coordoperation, const char** out_method_name,
                                        const char** out_method_auth_name, const char** out_method_code)
{
    REAL(proj_coordoperation_get_method_info);
    return real != nullptr ? real(ctx, coordoperation, out_method_name, out_method_auth_name, out_method_code) : 0;
}

int proj_coordoperation_get_param_count(PJ_CONTEXT* ctx, const PJ* coordoperation)
{
    REAL(proj_coordoperation_get_param_count);
    // A count of 0 makes a loop over the parameters end before its first turn.
    return real != nullptr ? real(ctx, coordoperation) : 0;
}

int proj_coordoperation_get_param(PJ_CONTEXT* ctx, const PJ* coordoperation, int index, const char** out_name,
                                  const char** out_auth_name, const char** out_code, double* out_value,
                                  const char** out_value_string, double* out_unit_conv_factor,
                                  const char** out_unit_name, const char** out_unit_auth_name,
                                  const char** out_unit_code, const char** out_unit_category)
{
    REAL(proj_coordoperation_get_param);
    // Text and unit outputs again share types, so their order rests on care alone.
    return real != nullptr ? real(ctx, coordoperation, index, out_name, out_auth_name, out_code, out_value,
                                  out_value_string, out_unit_conv_factor, out_unit_name, out_unit_auth_name,
                                  out_unit_code, out_unit_category)
                           : 0;
}

PJ* proj_get_ellipsoid(PJ_CONTEXT* ctx, const PJ* obj)
{
    REAL(proj_get_ellipsoid);
    return real != nullptr ? real(ctx, obj) : nullptr;
}

int proj_ellipsoid_get_parameters(PJ_CONTEXT* ctx, const PJ* ellipsoid, double* out_semi_major_metre,
                                  double* out_semi_minor_metre, int* out_is_semi_minor_computed,
                                  double* out_inv_flattening)
{
    REAL(proj_ellipsoid_get_parameters);
    // After a 0 the axes and the flattening hold whatever the caller put there, so they must not
    // enter a calculation.
    return real != nullptr ? real(ctx, ellipsoid, out_semi_major_metre, out_semi_minor_metre,
                                  out_is_semi_minor_computed, out_inv_flattening)
                           : 0;
}

PJ* proj_get_prime_meridian(PJ_CONTEXT* ctx, const PJ* obj)
{
    REAL(proj_get_prime_meridian);
    return real != nullptr ? real(ctx, obj) : nullptr;
}

int proj_prime_meridian_get_parameters(PJ_CONTEXT* ctx, const PJ* prime_meridian, double* out_longitude,
                                       double* out_unit_conv_factor, const char** out_unit_name)
{
    REAL(proj_prime_meridian_get_parameters);
    return real != nullptr ? real(ctx, prime_meridian, out_longitude, out_unit_conv_factor, out_unit_name) : 0;
}

PJ* proj_create_crs_to_crs(PJ_CONTEXT* ctx, const char* source_crs, const char* target_crs, PJ_AREA* area)
{
    REAL(proj_create_crs_to_crs);
    // The transformation comes back null, and proj_trans below still gives a defined answer
    // without the library.
    return real != nullptr ? real(ctx, source_crs, target_crs, area) : nullptr;
}

PJ_COORD proj_trans(PJ* P, PJ_DIRECTION direction, PJ_COORD coord)
{
    REAL(proj_trans);
    if (real != nullptr)
        return real(P, direction, coord);
    // PJ_COORD is returned by value, so there is no null to signal failure. HUGE_VAL in all four
    // components is PROJ's own error coordinate; handing back the input instead would look like a
    // successful transformation.
    PJ_COORD failed;
    failed.v[0] = failed.v[1] = failed.v[2] = failed.v[3] = HUGE_VAL;
    return failed;
}
