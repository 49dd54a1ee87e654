// Creating secret files on Windows with an access list for the running user alone.

#include "library/owner_only_win32.h"

namespace {

// The token's user and the access list live in fixed buffers.
alignas(8) unsigned char tokenUser[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
// Room for exactly one entry: ACCESS_ALLOWED_ACE already counts the SID's first four bytes, so
// even the longest SID fits with four bytes to spare.
alignas(8) unsigned char ownerAcl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
SECURITY_DESCRIPTOR ownerOnly;

}  // namespace

bool ownerOnlyAttributes(SECURITY_ATTRIBUTES *attributes)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD length = 0;
    BOOL gotUser = GetTokenInformation(token, TokenUser, tokenUser, sizeof tokenUser, &length);
    // Closed before the result is looked at, so that both outcomes release the token.
    CloseHandle(token);
    if (!gotUser) {
        return false;
    }
    // Sid points into tokenUser itself, so that buffer must stay untouched until the entry has
    // been added.
    PSID user = reinterpret_cast<TOKEN_USER *>(tokenUser)->User.Sid;
    ACL *acl = reinterpret_cast<ACL *>(ownerAcl);
    // Each step needs the one before it. The descriptor keeps a pointer to the list, not a copy,
    // which is why ownerAcl has to outlive this call.
    if (!InitializeAcl(acl, sizeof ownerAcl, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
        !InitializeSecurityDescriptor(&ownerOnly, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&ownerOnly, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&ownerOnly, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return false;
    }
    attributes->nLength = sizeof *attributes;
    attributes->lpSecurityDescriptor = &ownerOnly;
    attributes->bInheritHandle = FALSE;
    return true;
}
