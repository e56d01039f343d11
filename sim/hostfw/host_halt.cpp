// The host build's end of an endless halt loop in the flashwriter layers: the
// test process stops with the place named, so a death test can see it.
#include <cstdio>
#include <cstdlib>

extern "C" void ZelkHost_Halt(const char *pWhere)
{
    std::fprintf(stderr, "flashwriter halted in %s\n", pWhere ? pWhere : "?");
    std::fflush(stderr);
    std::_Exit(86);
}
