/* Test oracle: removes records from a Paradox table with pxlib's own delete
 * (PX_delete_record), so the engine's search for the remains of removed
 * records is tried on tables another program thinned.
 *
 *   pxlib_delete TABLE.DB RECNO...
 *
 * Each RECNO is a record's number from 0 as the table stands when it is
 * removed (the records after it move up one), so "5 5" removes the sixth
 * and then the record that followed it.  The table's blob file is not
 * given to pxlib: pxlib 0.6.8 overruns its stack freeing the blob blocks of
 * a removed record, so they stay in the blob file, as a writer that frees
 * them later leaves them.  Exit status 1 when pxlib fails, 2 on bad use. */
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>

static void report(pxdoc_t* p, int type, const char* msg, void* data) {
  (void)p;
  (void)type;
  (void)data;
  fprintf(stderr, "pxlib: %s\n", msg);
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  PX_boot();
  pxdoc_t* doc = PX_new2(report, NULL, NULL, NULL);
  FILE* fp = fopen(argv[1], "r+b");
  if (!fp || PX_open_fp(doc, fp) < 0) return 1;
  for (int i = 2; i < argc; ++i)
    if (PX_delete_record(doc, atoi(argv[i])) < 0) return 1;
  PX_close(doc);
  fclose(fp);
  return 0;
}
