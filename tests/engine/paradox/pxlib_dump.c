/* Test oracle: reads a Paradox table with pxlib (an independent reader)
 * and prints its structure and values in a plain line format that the
 * engine's tests compare with their own reading.
 *
 *   pxlib_dump TABLE.DB
 *
 * Output: "records N", "fields N", one "field NAME TYPE LEN" per field,
 * then one line per record: "rec I" followed by "\t" + value per field.
 * Values: "null"; integers in decimal; doubles with %.17g; alpha and
 * bytes as lower-case hex; blobs as "blob"; BCD as pxlib's decimal text.  Exit 1 when
 * pxlib cannot open the table. */
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void hex(const char* p, int n) {
  for (int i = 0; i < n; ++i) printf("%02x", (unsigned char)p[i]);
}

static void quiet(pxdoc_t* p, int type, const char* msg, void* data) {
  (void)p;
  (void)type;
  (void)data;
  fprintf(stderr, "pxlib: %s\n", msg);
}

/* pxlib_dump --index TABLE.DB TABLE.PX: the primary index as pxlib reads
 * it, one "entry LEVEL BLOCK RECORDS" line per index record, after
 * "index N".  Exit 1 when pxlib refuses the index for the table. */
static int dump_index(const char* db, const char* px) {
  pxdoc_t* doc = PX_new2(quiet, NULL, NULL, NULL);
  pxdoc_t* pindex = PX_new2(quiet, NULL, NULL, NULL);
  if (PX_open_file(doc, db) < 0 || PX_open_file(pindex, px) < 0) return 1;
  if (PX_read_primary_index(pindex) < 0) return 1;
  if (PX_add_primary_index(doc, pindex) < 0) return 1;
  pxpindex_t* e = (pxpindex_t*)pindex->px_data;
  printf("index %d\n", pindex->px_datalen);
  for (int i = 0; i < pindex->px_datalen; ++i)
    printf("entry %d %d %d\n", e[i].level, e[i].blocknumber, e[i].numrecords);
  PX_close(doc);
  return 0;
}

/* pxlib's blob stream functions and header reader (exported, declared in
 * headers Debian does not install). */
pxstream_t* px_stream_new_file(pxdoc_t* p, int mode, int close, FILE* fp);
size_t px_mb_read(pxblob_t* p, pxstream_t* s, size_t n, void* buffer);
int px_mb_seek(pxblob_t* p, pxstream_t* s, long offset, int whence);
long px_mb_tell(pxblob_t* p, pxstream_t* s);
mbhead_t* get_mb_head(pxblob_t* p, pxstream_t* s);

static int is_blob_type(int t) {
  return t == pxfMemoBLOb || t == pxfBLOb || t == pxfFmtMemoBLOb || t == pxfOLE || t == pxfGraphic;
}

/* pxlib_dump --blobs TABLE.DB [TABLE.MB]: every blob value as pxlib reads
 * it, one "blob RECORD FIELD HEX" line each (1-based; "null" where pxlib
 * reads none).  pxlib 0.6.8's PX_set_blob_file reads a 12-byte block head
 * into a 9-byte one and aborts on every blob file, so the blob file is
 * opened here with the steps it takes less that one (the list of blocks,
 * which reading does not need); PX_read_graphicdata overruns likewise, so
 * graphic values are read as the other blobs are, their prefix included.
 * A protected table's blob file is read unscrambled, as pxlib does. */
static int dump_blobs(const char* db, const char* mb) {
  pxdoc_t* doc = PX_new2(quiet, NULL, NULL, NULL);
  if (PX_open_file(doc, db) < 0) return 1;
  pxblob_t* blob = NULL;
  if (mb) {
    FILE* fp = fopen(mb, "rb");
    if (!fp) return 1;
    blob = PX_new_blob(doc);
    blob->mb_stream = px_stream_new_file(doc, pxfFileRead, 0, fp);
    blob->read = px_mb_read;
    blob->seek = px_mb_seek;
    blob->tell = px_mb_tell;
    if (!blob->mb_stream || !(blob->mb_head = get_mb_head(blob, blob->mb_stream))) return 1;
  }
  int nf = PX_get_num_fields(doc), nr = PX_get_num_records(doc);
  pxfield_t* f = PX_get_fields(doc);
  char* rec = malloc(PX_get_recordsize(doc));
  for (int r = 0; r < nr; ++r) {
    if (!PX_get_record(doc, r, rec)) {
      printf("rec %d unreadable\n", r + 1);
      continue;
    }
    int off = 0;
    for (int i = 0; i < nf; ++i) {
      if (is_blob_type(f[i].px_ftype)) {
        int mod = 0, size = 0;
        char* v = blob ? PX_read_blobdata(blob, rec + off, f[i].px_flen, &mod, &size) : NULL;
        printf("blob %d %d ", r + 1, i + 1);
        if (v && size > 0) {
          hex(v, size);
          doc->free(doc, v);
        } else
          printf("null");
        printf("\n");
      }
      off += f[i].px_flen;
    }
  }
  free(rec);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  PX_boot();
  if (strcmp(argv[1], "--index") == 0) return argc == 4 ? dump_index(argv[2], argv[3]) : 2;
  if (strcmp(argv[1], "--blobs") == 0)
    return argc == 3 || argc == 4 ? dump_blobs(argv[2], argc == 4 ? argv[3] : NULL) : 2;
  pxdoc_t* doc = PX_new2(quiet, NULL, NULL, NULL);
  if (PX_open_file(doc, argv[1]) < 0) return 1;
  int nf = PX_get_num_fields(doc);
  int nr = PX_get_num_records(doc);
  printf("records %d\nfields %d\n", nr, nf);
  pxfield_t* f = PX_get_fields(doc);
  for (int i = 0; i < nf; ++i)
    printf("field %s %d %d\n", f[i].px_fname, f[i].px_ftype, f[i].px_flen);
  char* rec = malloc(PX_get_recordsize(doc));
  for (int r = 0; r < nr; ++r) {
    if (!PX_get_record(doc, r, rec)) {
      printf("rec %d unreadable\n", r + 1);
      continue;
    }
    printf("rec %d", r + 1);
    int off = 0;
    for (int i = 0; i < nf; ++i) {
      char* p = rec + off;
      int len = f[i].px_flen;
      printf("\t");
      switch (f[i].px_ftype) {
        case pxfAlpha: {
          char* v = NULL;
          if (PX_get_data_alpha(doc, p, len, &v) > 0 && v) {
            hex(v, (int)strlen(v));
            doc->free(doc, v);
          } else
            printf("null");
          break;
        }
        case pxfBytes: {
          char* v = NULL;
          if (PX_get_data_bytes(doc, p, len, &v) > 0 && v) {
            hex(v, len);
            doc->free(doc, v);
          } else
            printf("null");
          break;
        }
        case pxfDate:
        case pxfLong:
        case pxfAutoInc:
        case pxfTime: {
          long v;
          if (PX_get_data_long(doc, p, len, &v) > 0)
            printf("%ld", v);
          else
            printf("null");
          break;
        }
        case pxfShort: {
          short v;
          if (PX_get_data_short(doc, p, len, &v) > 0)
            printf("%d", v);
          else
            printf("null");
          break;
        }
        case pxfLogical: {
          char v;
          if (PX_get_data_byte(doc, p, len, &v) > 0)
            printf("%d", v ? 1 : 0);
          else
            printf("null");
          break;
        }
        case pxfCurrency:
        case pxfNumber:
        case pxfTimestamp: {
          double v;
          if (PX_get_data_double(doc, p, len, &v) > 0)
            printf("%.17g", v);
          else
            printf("null");
          break;
        }
        case pxfBCD: {
          char* v = NULL;
          if (PX_get_data_bcd(doc, (unsigned char*)p, f[i].px_fdc, &v) > 0 && v) {
            printf("%s", v);
            doc->free(doc, v);
          } else
            printf("null");
          break;
        }
        case pxfMemoBLOb:
        case pxfBLOb:
        case pxfFmtMemoBLOb:
        case pxfOLE:
        case pxfGraphic:
          printf("blob"); /* pxlib's blob reading is not reliable enough to judge by */
          break;
        default:
          printf("?");
      }
      off += len;
    }
    printf("\n");
  }
  free(rec);
  PX_close(doc);
  PX_delete(doc);
  return 0;
}
