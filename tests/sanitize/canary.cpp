// A program with one planted fault of each kind the sanitizer builds look
// for, chosen by its argument. The canary test runs it and checks that the
// build's sanitizer reports the fault into its log folder, so a sanitizer
// build whose flags or report path went missing cannot pass silently.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

int shared_word; // written by two threads without a lock (the race)

void *bump(void *)
{
    for (int i = 0; i < 1000; ++i) shared_word = shared_word + 1;
    return nullptr;
}

int race()
{
    pthread_t a, b;
    pthread_create(&a, nullptr, bump, nullptr);
    pthread_create(&b, nullptr, bump, nullptr);
    pthread_join(a, nullptr);
    pthread_join(b, nullptr);
    return shared_word > 0 ? 0 : 1;
}

int overflow(int argc)
{
    int x = INT_MAX - 1;
    x += argc; // argc is 2: one past INT_MAX
    std::printf("%d\n", x);
    return 0;
}

int heap(int argc)
{
    volatile char *p = (volatile char *)std::malloc(8);
    p[8 + argc - 2] = 1; // one past the end
    std::free((void *)p);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sanitizer_canary race|overflow|heap\n");
        return 2;
    }
    if (!std::strcmp(argv[1], "race")) return race();
    if (!std::strcmp(argv[1], "overflow")) return overflow(argc);
    if (!std::strcmp(argv[1], "heap")) return heap(argc);
    std::fprintf(stderr, "sanitizer_canary: unknown fault '%s'\n", argv[1]);
    return 2;
}
