/** @file
  The S3 save library's shared records: its private data (whose address
  dynamic PCD token 455 holds), the fields of the S3 table it reads, and the
  close-table message it sends to SMM at ready-to-boot through the
  communication buffer token 456 names.

  Copyright (c) 2026, the kora developers.
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#ifndef KORA_S3_SAVE_LIB_H_
#define KORA_S3_SAVE_LIB_H_

#define PCD_TOKEN_S3_LIB_PRIVATE_DATA     455
#define PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER  456

#define S3_TABLE_SIGNATURE        0x54335341  // "AS3T"
#define S3_TABLE_BOUNDARY_MARKER  0x01558844
#define S3_TABLE_END_MARKER       0xFFFF
#define S3_SAVE_SMM_CLOSE_TABLE   1

#pragma pack(1)
typedef struct {
  UINT8     BootScriptLocked;
  UINT8     TableClosed;
  UINT8     Reserved[6];
  UINT64    TableBase;
} QelS3LibPrivateData;

typedef struct {
  UINT32    Signature;
  UINT8     NotUsedHere[28];
  UINT64    BoundaryOffset;
  UINT64    EndOffset;
} S3_TABLE_HEADER;

typedef struct {
  UINT32    Function;
  UINT32    Reserved;
  UINT64    PrivateData;
} S3_SAVE_SMM_MESSAGE;

typedef struct {
  EFI_GUID               HeaderGuid;  // gS3SaveSmmCommunicationGuid
  UINT64                 MessageLength;
  S3_SAVE_SMM_MESSAGE    Message;
} S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE;
#pragma pack()

STATIC_ASSERT (sizeof (QelS3LibPrivateData) == 16, "private data size");
STATIC_ASSERT (OFFSET_OF (QelS3LibPrivateData, TableBase) == 8, "TableBase at 8");
STATIC_ASSERT (OFFSET_OF (S3_TABLE_HEADER, EndOffset) == 40, "EndOffset at 40");
STATIC_ASSERT (sizeof (S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE) == 40, "close-table message size");

extern EFI_GUID  gS3SaveSmmCommunicationGuid;

#endif
