/* Edge coverage for AFL++ from GCC's own instrumentation.
 *
 * Code built with -fsanitize-coverage=trace-pc calls __sanitizer_cov_trace_pc
 * at every basic block. This hook folds the block's address and the previous
 * block's into an edge index of AFL++'s shared coverage map, the same scheme
 * that AFL's compiler passes use with random block numbers. -fsanitize-coverage
 * =trace-cmp calls land in AFL++'s runtime, which records the operands for its
 * CmpLog stage. This file itself is compiled without instrumentation. */
#include <stdint.h>

extern uint8_t* __afl_area_ptr;

/* AFL++'s default map size (MAP_SIZE): 64 KiB. */
enum { kMapMask = (1 << 16) - 1 };

static __thread uintptr_t previous_block;

void __sanitizer_cov_trace_pc(void) {
    uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    uintptr_t block = (pc ^ (pc >> 11) ^ (pc >> 23)) * 0x9E3779B1u;
    block = (block >> 16) & kMapMask;
    __afl_area_ptr[block ^ previous_block]++;
    previous_block = block >> 1;
}

/* GCC's trace-cmp also reports floating-point comparisons, which AFL++'s
 * runtime has no hooks for; they add nothing to CmpLog. */
void __sanitizer_cov_trace_cmpf(float a, float b) {
    (void)a;
    (void)b;
}
void __sanitizer_cov_trace_cmpd(double a, double b) {
    (void)a;
    (void)b;
}
