// The requests of the storage operations that the protocol client file system sends to a wardend,
// one class per operation; each is answered by the identifier plus one (answercommands.h). Paths are
// the path part of the storage URL; handles are wardend's numbers.
#pragma once

#include "protocol/commandshapes.h"

// The bits of openFile's flags field (a client of old sends 0 or 1).
enum : uint8_t { kOpenForced = 1, kOpenPrivate = 2 };

// openFile: path, read flag, overwrite flag, keep-existing flag, offset to seek to (-1: none), flags
// (kOpenForced; kOpenPrivate: a file it creates is made its owner's alone, 0600).
using COpenFileRequest =
    TRequestCommand<10, TString, 'a', uint8_t, 'b', uint8_t, 'c', uint8_t, 'd', int64_t, 'e', uint8_t, 'f'>;
// closeFile: handle, sync flag.
using CCloseFileRequest = TRequestCommand<12, int32_t, 'a', uint8_t, 'b'>;
// seekFile: handle, position.
using CSeekFileRequest = TRequestCommand<14, int32_t, 'a', int64_t, 'b'>;
// readFile: handle, number of bytes wanted.
using CReadFileRequest = TRequestCommand<16, int32_t, 'a', uint32_t, 'b'>;
// writeFile: handle, the bytes.
using CWriteFileRequest = TRequestCommand<18, int32_t, 'a', TString, 'b'>;
// openFolder: path.
using COpenFolderRequest = TRequestCommand<22, TString, 'a'>;
// listFolder: folder handle, request size.
using CListFolderRequest = TRequestCommand<24, int32_t, 'a', uint32_t, 'b'>;
// closeFolder: folder handle.
using CCloseFolderRequest = TRequestCommand<26, int32_t, 'a'>;
// statNodeForced: path, forced flag.
using CStatNodeRequest = TRequestCommand<28, TString, 'a', uint8_t, 'b'>;
// createFolder: path, private flag (not 0: a folder it creates is made its owner's alone, 0700; a
// request without it: the server's default mode).
using CCreateFolderRequest = TRequestCommand<32, TString, 'a', uint8_t, 'b'>;
// createLink: path of the link, target, the link-options value.
using CCreateLinkRequest = TRequestCommand<34, TString, 'a', TString, 'b', int32_t, 'c'>;
// statLinkTarget: path.
using CStatLinkTargetRequest = TRequestCommand<36, TString, 'a'>;
// deleteNode: path, must-exist flag.
using CDeleteNodeRequest = TRequestCommand<38, TString, 'a', uint8_t, 'b'>;
// getAttr: path.
using CGetAttrRequest = TRequestCommand<40, TString, 'a'>;
// setAttr: path, the attributes to set.
using CSetAttrRequest = TRequestCommand<42, TString, 'a', SAttributes, 'b'>;
// renameNode: old path, new path.
using CRenameNodeRequest = TRequestCommand<44, TString, 'a', TString, 'b'>;
// getMountPoints: no field.
using CGetMountPointsRequest = TRequestCommand<52>;
// statMountPoint: path.
using CStatMountPointRequest = TRequestCommand<54, TString, 'a'>;
// truncateFile: path, new size.
using CTruncateFileRequest = TRequestCommand<56, TString, 'a', int64_t, 'b'>;
// makeBootable: path of the volume, the second text unchanged.
using CBootableRequest = TRequestCommand<58, TString, 'a', TString, 'b'>;
// respectOwnership: path of the volume.
using CRespectOwnershipRequest = TRequestCommand<60, TString, 'a'>;
// deleteFile: path, must-exist flag.
using CDeleteFileRequest = TRequestCommand<62, TString, 'a', uint8_t, 'b'>;
// impersonate: path, three texts, an 8-byte value.
using CImpersonateRequest =
    TRequestCommand<64, TString, 'a', TString, 'b', TString, 'c', TString, 'd', int64_t, 'e'>;
// getSimpleAttr: path.
using CGetSimpleAttrRequest = TRequestCommand<66, TString, 'a'>;
// listStreams: path.
using CListStreamsRequest = TRequestCommand<68, TString, 'a'>;
// getAcl: path.
using CGetAclRequest = TRequestCommand<84, TString, 'a'>;
// nextUsn: path.
using CNextUsnRequest = TRequestCommand<86, TString, 'a'>;
// queryUsn: path, flag (one byte), two 8-byte values.
using CQueryUsnRequest = TRequestCommand<88, TString, 'a', uint8_t, 'b', int64_t, 'c', int64_t, 'd'>;
// fileId: path.
using CFileIdRequest = TRequestCommand<96, TString, 'a'>;
