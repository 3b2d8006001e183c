// The answers to the storage requests (requestcommands.h): identifier = request + 1, the status level
// and message of the operation, then its results. Thirteen carry only their status.
#pragma once

#include "protocol/commandshapes.h"

// openFile: wardend's handle of the opened file.
using COpenFileAnswer = TAnswerCommand<11, int32_t, 'a'>;
using CCloseFileAnswer = TAnswerCommand<13>;
using CSeekFileAnswer = TAnswerCommand<15>;
// readFile: the bytes read, 1 when the file ended before the requested size.
using CReadFileAnswer = TAnswerCommand<17, TString, 'a', uint8_t, 'b'>;
using CWriteFileAnswer = TAnswerCommand<19>;
// openFolder: wardend's handle of the opened folder.
using COpenFolderAnswer = TAnswerCommand<23, int32_t, 'a'>;
// listFolder: the next names, 1 when the end of the folder was reached.
using CListFolderAnswer = TAnswerCommand<25, list<TString>, 'a', uint8_t, 'b'>;
using CCloseFolderAnswer = TAnswerCommand<27>;
// statNode: the node ('d', first on the wire), 1 when it exists ('c').
using CStatNodeAnswer = TAnswerCommand<29, SNode, 'd', uint8_t, 'c'>;
// createFolder: 1 when the folder already existed.
using CCreateFolderAnswer = TAnswerCommand<33, uint8_t, 'a'>;
using CCreateLinkAnswer = TAnswerCommand<35>;
// statLinkTarget: the target, the link-options value.
using CStatLinkTargetAnswer = TAnswerCommand<37, TString, 'a', int32_t, 'b'>;
using CDeleteNodeAnswer = TAnswerCommand<39>;
// getAttr: the node's attributes.
using CGetAttrAnswer = TAnswerCommand<41, SAttributes, 'a'>;
using CSetAttrAnswer = TAnswerCommand<43>;
using CRenameNodeAnswer = TAnswerCommand<45>;
// getMountPoints: the mount points' paths and the device number of each, in the same order.
using CGetMountPointsAnswer = TAnswerCommand<53, list<TString>, 'a', list<int32_t>, 'b'>;
// statMountPoint: the volume's attributes.
using CStatMountPointAnswer = TAnswerCommand<55, map<TString, TString>, 'a'>;
using CTruncateFileAnswer = TAnswerCommand<57>;
using CBootableAnswer = TAnswerCommand<59>;
using CRespectOwnershipAnswer = TAnswerCommand<61>;
using CDeleteFileAnswer = TAnswerCommand<63>;
using CImpersonateAnswer = TAnswerCommand<65>;
// getSimpleAttr: an attribute map.
using CGetSimpleAttrAnswer = TAnswerCommand<67, map<TString, TString>, 'a'>;
// listStreams: the names of the node's streams.
using CListStreamsAnswer = TAnswerCommand<69, list<TString>, 'a'>;
// getAcl: the three strings of the access-control query.
using CGetAclAnswer = TAnswerCommand<85, TString, 'a', TString, 'b', TString, 'c'>;
// nextUsn: the operation's two 64-bit results.
using CNextUsnAnswer = TAnswerCommand<87, int64_t, 'a', int64_t, 'b'>;
// queryUsn: the records, the operation's 64-bit result.
using CQueryUsnAnswer = TAnswerCommand<89, list<SUsnRecord>, 'a', int64_t, 'b'>;
// fileId: the 16-byte file identifier.
using CFileIdAnswer = TAnswerCommand<97, SFileId, 'a'>;
