// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Byte layouts of the S3 save library that other drivers and the S3 handler
// in SMM see: the shared private data, the S3 table header fields this
// library reads and writes, and the close-table message.
#pragma once
#include "uefi/uefi_types.h"

#define PCD_TOKEN_S3_LIB_PRIVATE_DATA 455     // PcdS3LibPrivateData
#define PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER 456  // PcdS3LibSmmCommBuffer

#define S3_TABLE_SIGNATURE 0x54335341u        // "AS3T"
#define S3_TABLE_BOUNDARY_MARKER 0x01558844u
#define S3_TABLE_END_MARKER 0xFFFFu

#define S3_SAVE_SMM_CLOSE_TABLE 1u

#pragma pack(push, 1)
typedef struct {
  UINT8 BootScriptLocked;  // 1 once the DXE SMM ready-to-lock protocol was seen
  UINT8 TableClosed;       // 1 once the table went to SMM; TableBase is then stale
  UINT8 Reserved[6];
  UINT64 TableBase;        // the S3 table, 0 while none exists
} QelS3LibPrivateData;

typedef struct {
  UINT32 Signature;
  UINT8 NotUsedHere[28];
  UINT64 BoundaryOffset;  // of the 32-bit boundary marker, from the table start
  UINT64 EndOffset;       // of the end of the recorded entries
} S3_TABLE_HEADER;

typedef struct {
  UINT32 Function;
  UINT32 Reserved;
  UINT64 PrivateData;  // address of QelS3LibPrivateData
} S3_SAVE_SMM_MESSAGE;

// EFI_SMM_COMMUNICATE_HEADER with the message as its data.
typedef struct {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;
  S3_SAVE_SMM_MESSAGE Message;
} S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE;
#pragma pack(pop)

static_assert(sizeof(QelS3LibPrivateData) == 16, "QelS3LibPrivateData is 16 bytes");
static_assert(OFFSET_OF(QelS3LibPrivateData, TableClosed) == 1, "TableClosed at 1");
static_assert(OFFSET_OF(QelS3LibPrivateData, Reserved) == 2, "Reserved at 2");
static_assert(OFFSET_OF(QelS3LibPrivateData, TableBase) == 8, "TableBase at 8");

static_assert(OFFSET_OF(S3_TABLE_HEADER, BoundaryOffset) == 32, "BoundaryOffset at 32");
static_assert(OFFSET_OF(S3_TABLE_HEADER, EndOffset) == 40, "EndOffset at 40");
static_assert(sizeof(S3_TABLE_HEADER) == 48, "S3 table header fields end at 48");

static_assert(sizeof(S3_SAVE_SMM_MESSAGE) == 16, "S3_SAVE_SMM_MESSAGE is 16 bytes");
static_assert(OFFSET_OF(S3_SAVE_SMM_MESSAGE, PrivateData) == 8, "PrivateData at 8");
static_assert(OFFSET_OF(S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE, MessageLength) == 16,
              "MessageLength at 16");
static_assert(OFFSET_OF(S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE, Message) == 24, "Function at 24");
static_assert(OFFSET_OF(S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE, Message.Reserved) == 28,
              "Reserved at 28");
static_assert(OFFSET_OF(S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE, Message.PrivateData) == 32,
              "PrivateData at 32");
static_assert(sizeof(S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE) == 40, "close-table message is 40 bytes");
