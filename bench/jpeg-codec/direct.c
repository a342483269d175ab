/* The limit for the codecs: libjpeg-turbo called directly, in memory, with
 * the same settings as the kiv side. Timed inside the process.
 *   direct decode FILE ROUNDS
 *   direct encode RAW WIDTH HEIGHT ROUNDS   (RGB rows stored as RGB, quality 75)
 *   direct strips FILE                      (16-row strips; peak memory)
 * Prints one JSON line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <jpeglib.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) { perror(path); exit(1); }
  fseek(f, 0, SEEK_END);
  *size = (size_t)ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* data = malloc(*size);
  if (fread(data, 1, *size, f) != *size) { perror(path); exit(1); }
  fclose(f);
  return data;
}

static long peak_kib(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f && fgets(line, sizeof line, f))
    if (sscanf(line, "VmHWM: %ld", &kib) == 1) break;
  if (f) fclose(f);
  return kib;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  size_t size;
  unsigned char* data = read_file(argv[2], &size);
  struct jpeg_error_mgr jerr;
  if (!strcmp(argv[1], "decode") || !strcmp(argv[1], "strips")) {
    int strips = !strcmp(argv[1], "strips");
    int rounds = strips ? 1 : atoi(argv[3]);
    long before = peak_kib();
    unsigned char* pixels = NULL;
    size_t strip_bytes = 0;
    printf("{\"times\": [");
    for (int r = 0; r < rounds; r++) {
      double t0 = now_ms();
      struct jpeg_decompress_struct cinfo;
      cinfo.err = jpeg_std_error(&jerr);
      jpeg_create_decompress(&cinfo);
      jpeg_mem_src(&cinfo, data, size);
      jpeg_read_header(&cinfo, TRUE);
      jpeg_start_decompress(&cinfo);
      size_t row = (size_t)cinfo.output_width * cinfo.output_components;
      size_t rows = strips ? 16 : cinfo.output_height;
      if (!pixels) pixels = malloc(row * rows);
      strip_bytes = row * rows;
      while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW p = pixels + row * (strips ? cinfo.output_scanline % 16 : cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &p, 1);
      }
      jpeg_finish_decompress(&cinfo);
      jpeg_destroy_decompress(&cinfo);
      printf("%s%.3f", r ? ", " : "", now_ms() - t0);
    }
    printf("], \"before\": %ld, \"after\": %ld, \"strip\": %zu}\n", before, peak_kib(), strip_bytes);
  } else if (!strcmp(argv[1], "encode")) {
    int width = atoi(argv[3]), height = atoi(argv[4]), rounds = atoi(argv[5]);
    unsigned long length = 0;
    /* One output buffer as large as the rows, reused: libjpeg never has to
     * grow it, as the kiv side writes into one preallocated array. */
    unsigned long capacity = (unsigned long)width * height * 3;
    unsigned char* buffer = malloc(capacity);
    memset(buffer, 0, capacity);
    printf("{\"times\": [");
    for (int r = 0; r < rounds; r++) {
      unsigned char* out = buffer;
      unsigned long out_size = capacity;
      double t0 = now_ms();
      struct jpeg_compress_struct cinfo;
      cinfo.err = jpeg_std_error(&jerr);
      jpeg_create_compress(&cinfo);
      jpeg_mem_dest(&cinfo, &out, &out_size);
      cinfo.image_width = width;
      cinfo.image_height = height;
      cinfo.input_components = 3;
      cinfo.in_color_space = JCS_RGB;
      jpeg_set_defaults(&cinfo);
      jpeg_set_colorspace(&cinfo, JCS_RGB);
      jpeg_set_quality(&cinfo, 75, TRUE);
      jpeg_start_compress(&cinfo, TRUE);
      while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW p = data + (size_t)cinfo.next_scanline * width * 3;
        jpeg_write_scanlines(&cinfo, &p, 1);
      }
      jpeg_finish_compress(&cinfo);
      jpeg_destroy_compress(&cinfo);
      printf("%s%.3f", r ? ", " : "", now_ms() - t0);
      length = out_size;
      if (out != buffer) free(out);
    }
    printf("], \"length\": %lu}\n", length);
  }
  return 0;
}
