// The popt functions the program calls, bound at run time. The library's
// own header gives the signatures; the library itself is never linked.
#include <popt.h>

#include "core/newt_binding/bound_entry.h"

NEWT_BINDING_ENTRY(poptContext, poptGetContext,
                   (const char* name, int argc, const char** argv,
                    const struct poptOption* options, unsigned int flags),
                   (name, argc, argv, options, flags))
NEWT_BINDING_ENTRY(int, poptGetNextOpt, (poptContext con), (con))
NEWT_BINDING_ENTRY(const char*, poptGetArg, (poptContext con), (con))
NEWT_BINDING_ENTRY(const char*, poptBadOption, (poptContext con, unsigned int flags), (con, flags))
NEWT_BINDING_ENTRY(poptContext, poptFreeContext, (poptContext con), (con))
NEWT_BINDING_ENTRY(int, poptReadDefaultConfig, (poptContext con, int useEnv), (con, useEnv))
NEWT_BINDING_ENTRY(int, poptReadConfigFile, (poptContext con, const char* fn), (con, fn))
NEWT_BINDING_ENTRY(const char*, poptStrerror, (const int error), (error))
NEWT_BINDING_ENTRY(void, poptPrintUsage, (poptContext con, FILE* fp, int flags), (con, fp, flags))
