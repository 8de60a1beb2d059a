/* The uninstaller stub as a PE file: what kind of file it is, where its own bytes end, whether it
 * is signed and whether it already carries a payload; and placing a payload so that the file
 * still ends with the payload's 4-byte offset, which is all the uninstaller reads.
 *
 * An unsigned stub gets the payload appended after its sections, as always. A signed stub keeps
 * its Authenticode signature: the signature's hash leaves out the certificate table, so the
 * payload goes inside that table, in one of two forms:
 *
 *   table      after the signature, in the trailing space of the last WIN_CERTIFICATE entry
 *              (its dwLength and the security directory's size grow, zero bytes before the
 *              payload keep the table a multiple of 8 bytes). Verifies everywhere except on a
 *              machine that enables the stricter padding check.
 *   attribute  inside the signature, as an unauthenticated attribute of its last signer: an
 *              OCTET STRING of zero filler, the payload and its offset, the last bytes of the
 *              signature's DER. The filler makes the DER a multiple of 8 bytes long, so the
 *              certificate entry needs no padding after it and the offset ends the file.
 *              Passes the stricter padding check too.
 *
 * Either way the PE checksum is recomputed. A stub is a PE32 i386 or a PE32+ x64 GUI program; in
 * PE32+ the directories start 16 bytes later, the checksum is where it is in PE32.
 * Plain C, no allocation: the caller owns every buffer.
 */
#ifndef CORVEL_PE_IMAGE_H
#define CORVEL_PE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results. CORVEL_PE_OK is 0; every refusal has its own code and text. */
typedef enum corvel_pe_result {
  CORVEL_PE_OK = 0,
  CORVEL_PE_NOT_PE,            /* no MZ header or no PE signature where it points */
  CORVEL_PE_TRUNCATED,         /* headers or section data run past the end of the file */
  CORVEL_PE_NOT_PE32,          /* an optional header other than PE32 or PE32+, or PE32+ on i386 */
  CORVEL_PE_NOT_I386,          /* built for another processor than i386 (PE32) or x64 (PE32+) */
  CORVEL_PE_NOT_GUI,           /* a console program, a driver, a DLL */
  CORVEL_PE_EXTRA_BYTES,       /* bytes after the sections that are neither signature nor payload */
  CORVEL_PE_BAD_SIGNATURE,     /* a certificate table that cannot be kept: not at the end,
                                  misaligned, or entries that do not add up */
  CORVEL_PE_SIGNATURE_FORM,    /* the signature's structure cannot take the payload as an attribute */
  CORVEL_PE_NOT_SIGNED,        /* the table or attribute form asked of an unsigned stub */
  CORVEL_PE_TOO_LARGE,         /* the result would reach 4 GiB: the offset has 32 bits */
  CORVEL_PE_BUFFER_TOO_SMALL   /* the output buffer is smaller than the size given back */
} corvel_pe_result;

/* Where a payload sits in a file. */
typedef enum corvel_pe_place {
  CORVEL_PE_PLACE_NONE = 0,
  CORVEL_PE_PLACE_APPENDED,    /* after the sections (or, breaking it, after a signature) */
  CORVEL_PE_PLACE_TABLE,       /* in the certificate table, after the signature */
  CORVEL_PE_PLACE_ATTRIBUTE    /* inside the signature, as an unauthenticated attribute */
} corvel_pe_place;

/* What the caller asks for when it places a payload. */
typedef enum corvel_pe_form {
  CORVEL_PE_FORM_AUTO = 0,     /* unsigned: appended; signed: attribute, else table */
  CORVEL_PE_FORM_TABLE,        /* signed stubs only */
  CORVEL_PE_FORM_ATTRIBUTE,    /* signed stubs only */
  CORVEL_PE_FORM_UNSIGNED      /* drop any signature, then append */
} corvel_pe_form;

typedef struct corvel_pe_facts {
  corvel_pe_result kind;       /* CORVEL_PE_OK for a stub that a payload can be placed on */
  uint32_t image_end;          /* end of the headers, sections and symbols: the program itself */
  uint32_t checksum_offset;    /* file offset of the optional header's CheckSum */
  uint32_t checksum;           /* the CheckSum as stored */
  int is_signed;               /* the security directory names a certificate table */
  uint32_t table_offset;       /* the certificate table (security directory), when signed */
  uint32_t table_size;
  uint32_t signature_offset;   /* the last entry's PKCS#7 DER, when it is one */
  uint32_t signature_size;     /* its length without our attribute (0 when not readable) */
  int signature_editable;      /* the attribute form can be written into it */
  corvel_pe_place payload_place;
  uint32_t payload_offset;     /* from the file's last 4 bytes, when a payload was found */
  uint32_t payload_size;       /* from payload_offset up to those 4 bytes */
  int signature_intact;        /* signed and nothing stands after the certificate table */
  int is_64bit;                /* PE32+ for x64: a 64-bit stub */
} corvel_pe_facts;

/* Classifies file[0, size). Gives facts->kind as well. A payload counts as found when the last
 * 4 bytes point at an outer layer whose check bytes match, in one of the three places. */
corvel_pe_result corvel_pe_examine(const unsigned char* file, size_t size, corvel_pe_facts* facts);

/* Places payload[0, payload_size) on the stub file[0, size), replacing a payload it already
 * carries, and recomputes the checksum. CORVEL_PE_FORM_UNSIGNED also takes a signed stub whose
 * signature cannot be kept, and keeps only its headers and sections. Writes the whole result to out[0, capacity) and its size
 * to *out_size; with out NULL or capacity too small gives CORVEL_PE_BUFFER_TOO_SMALL and only the
 * size needed, without reading payload. *used (may be NULL) gets the place chosen. In every place
 * the payload ends just before the file's last 4 bytes: a caller may build it right there, at
 * out + *out_size - 4 - payload_size, and pass that as payload, which is then not copied. */
corvel_pe_result corvel_pe_place_payload(const unsigned char* file, size_t size, const unsigned char* payload,
                                         size_t payload_size, corvel_pe_form form, unsigned char* out,
                                         size_t capacity, size_t* out_size, corvel_pe_place* used);

/* The PE checksum of file[0, size), its own 4 bytes at checksum_offset taken as zero. */
uint32_t corvel_pe_checksum(const unsigned char* file, size_t size, uint32_t checksum_offset);

/* Short English texts for results and places, for messages. CORVEL_PE_OK's is a 32-bit stub's;
 * a 64-bit one's is corvel_pe_program_text. */
const char* corvel_pe_program_text(const corvel_pe_facts* facts);
const char* corvel_pe_result_text(corvel_pe_result result);
const char* corvel_pe_place_text(corvel_pe_place place);

#ifdef __cplusplus
}
#endif

#endif
