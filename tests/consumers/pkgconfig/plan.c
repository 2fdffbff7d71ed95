/* Prints the plan of a small NC program through the C interface. */
#include <stdio.h>
#include <tpgsim/c/tpgsim.h>

int main(void) {
  char* plan = NULL;
  if (tpgsim_simulate_text("T1 D1 M6\nS1000 M3\nG1 X100 F500\nM30\n", NULL, &plan) != TPGSIM_OK) {
    fprintf(stderr, "tpgsim: %s\n", tpgsim_last_message());
    return 1;
  }
  printf("tpgsim %s\n%s\n", tpgsim_version(), plan);
  tpgsim_free(plan);
  return 0;
}
