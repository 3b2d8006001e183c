// The command classes wardend registers, as one list of types (the registry and the tests walk it).
#pragma once

#include "daemon/daemoncommands.h"
#include "protocol/answercommands.h"
#include "protocol/logincommands.h"
#include "protocol/requestcommands.h"

// Holds the daemon's command classes as the parameter pack of an otherwise empty template. The
// registry unpacks it by partial specialisation and expands it twice, into an array of kIdentifier
// values and into a fold over the registrars. Each request stands directly before its answer,
// which makes 39 pairs. A new pair needs its two identifiers in g_daemonCommandIdentifiers and the
// asserted count raised from 78 to 80, or compilation stops; its request is served only with a row
// of its own in CServerSession::s_servedRequests.
template <class... TCommands>
struct TCommandList {};

using TDaemonCommandList = TCommandList<
    COpenFileRequest, COpenFileAnswer, CCloseFileRequest, CCloseFileAnswer, CSeekFileRequest, CSeekFileAnswer,
    CReadFileRequest, CReadFileAnswer, CWriteFileRequest, CWriteFileAnswer, CCopyFileRequest, CCopyFileAnswer,
    COpenFolderRequest, COpenFolderAnswer, CListFolderRequest, CListFolderAnswer, CCloseFolderRequest,
    CCloseFolderAnswer, CStatNodeRequest, CStatNodeAnswer, CCreateFolderRequest, CCreateFolderAnswer,
    CCreateLinkRequest, CCreateLinkAnswer, CStatLinkTargetRequest, CStatLinkTargetAnswer, CDeleteNodeRequest,
    CDeleteNodeAnswer, CGetAttrRequest, CGetAttrAnswer, CSetAttrRequest, CSetAttrAnswer, CRenameNodeRequest,
    CRenameNodeAnswer, CLoginTicketRequest, CLoginTicketAnswer, CTicketLoginRequest, CTicketLoginAnswer,
    CUsersListRequest, CUsersListAnswer, CGetMountPointsRequest, CGetMountPointsAnswer, CStatMountPointRequest,
    CStatMountPointAnswer, CTruncateFileRequest, CTruncateFileAnswer, CBootableRequest, CBootableAnswer,
    CRespectOwnershipRequest, CRespectOwnershipAnswer, CDeleteFileRequest, CDeleteFileAnswer, CImpersonateRequest,
    CImpersonateAnswer, CGetSimpleAttrRequest, CGetSimpleAttrAnswer, CListStreamsRequest, CListStreamsAnswer,
    CRsaExchangeRequest, CRsaExchangeAnswer, CRsaLoginRequest, CRsaLoginAnswer, CServerSetupRequest,
    CServerSetupAnswer, CGetAclRequest, CGetAclAnswer, CNextUsnRequest, CNextUsnAnswer, CQueryUsnRequest,
    CQueryUsnAnswer, CDiscoveryRequest, CDiscoveryAnswer, CRestartRequest, CRestartAnswer, CFileIdRequest,
    CFileIdAnswer, CLocalOnlyRequest, CLocalOnlyAnswer>;
