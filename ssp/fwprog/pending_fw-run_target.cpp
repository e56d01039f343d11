/*
 * Stand-in until the main sequence is in: a weak main that jumps straight to
 * address 0, so the image links and runs on the emulated module.
 */
__attribute__((weak)) int main(void)
{
    typedef void (*Entry_f)(void);
    Entry_f pEntry = (Entry_f)0;
    __asm__ volatile("" : "+r"(pEntry));
    pEntry();
    return 0;
}
