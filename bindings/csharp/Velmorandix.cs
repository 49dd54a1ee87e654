// velmorandix for C#: the eight functions of include/velmorandix.h through P/Invoke.
//
// Add this file to the host program's project. On Windows the program must be a 32-bit
// process (platform target x86), as velmorandix.dll is; "velmorandix" resolves to
// velmorandix.dll there, and to libvelmorandix.so under Mono or .NET on Linux (beside the
// program, or where the loader looks: LD_LIBRARY_PATH, /usr/lib).
//
// Call initApplication once, then any number of hasCard, readCardSPTrans and
// writeCardSPTrans, and closeApplication at the end, all from one thread. Every function
// returning a byte returns a status: VMX_STATUS_OK (0), one of the VMX_STATUS_* codes
// below, or the reader's own status for a failed command. Operator messages go to standard
// output, each beginning with a line break and ending without one; set the environment
// variable VELMORANDIX_NO_PAUSE=1 to skip their pauses.

using System.Runtime.InteropServices;
using System.Text;

namespace Velmorandix
{
    public static class Api
    {
        // Guide begin
        const string Library = "velmorandix";  // velmorandix.dll, libvelmorandix.so

        public const int ImageHexLength = 332;   // the card image: 166 bytes as hexadecimal
        public const int ImageBufferSize = 333;  // 332 digits and a NUL
        public const int MaxRechargeDigits = 2000;
        public const int VersionBufferSize = 64;  // pass size 63: no NUL is written

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern byte initApplication(string parameters);  // "0;0;0;1:9600,8,0,0"

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte closeApplication();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte hasCard(out uint serial);

        // hexImage: new StringBuilder(ImageBufferSize)
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern byte readCardSPTrans(out uint serial, out int value1, out int value2,
                                                  StringBuilder hexImage);

        // serial: the card's serial from readCardSPTrans; hexData: the host's recharge text
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern byte writeCardSPTrans(ref uint serial, string hexData, uint unused,
                                                   out int value1, out int value2);

        // buffer: new byte[VersionBufferSize], size VersionBufferSize - 1; see Version()
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte getVersionInfo(byte[] buffer, byte size);

        // text: new StringBuilder(2 * length + 1)
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern ushort hexaToAsc(byte[] data, ushort length, StringBuilder text);

        // data: at least text.Length / 2 bytes
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern ushort ascToHexa(string text, byte[] data);
        // Guide end

        // The status bytes, as include/velmorandix.h names them.
        public const byte VMX_STATUS_OK = 0;
        public const byte VMX_STATUS_NO_CARD_OR_REFUSED = 1;
        public const byte VMX_STATUS_PORT_OR_READER = 2;
        public const byte VMX_STATUS_MODULE_ABSENT = 3;
        public const byte VMX_STATUS_NO_ANSWER = 5;
        public const byte VMX_STATUS_BAD_CRC = 6;
        public const byte VMX_STATUS_CRC_MISSING = 7;
        public const byte VMX_STATUS_CARD_SWAPPED = 20;
        public const byte VMX_STATUS_RECHARGE_NO_CARD = 21;
        public const byte VMX_STATUS_READ_FAILED = 22;
        public const byte VMX_STATUS_SECTOR3_AUTH = 24;
        public const byte VMX_STATUS_PURSE1_AUTH = 25;
        public const byte VMX_STATUS_SECTOR4_AUTH = 26;
        public const byte VMX_STATUS_PURSE2_AUTH = 27;
        public const byte VMX_STATUS_WRITE_BLOCK12 = 28;
        public const byte VMX_STATUS_WRITE_BLOCK13 = 29;
        public const byte VMX_STATUS_WRITE_BLOCK14 = 30;
        public const byte VMX_STATUS_WRITE_PURSE_DATA = 31;
        public const byte VMX_STATUS_WRITE_PURSE_VALUE = 33;
        public const byte VMX_STATUS_WRITE_KEY = 34;
        public const byte VMX_STATUS_WRITE_BLOCK18 = 37;
        public const byte VMX_STATUS_WRITE_BLOCK20 = 44;
        public const byte VMX_STATUS_WRITE_BLOCK21 = 45;
        public const byte VMX_STATUS_BAD_RECHARGE_TEXT = 46;

        // The name of a status byte's constant, or null for a code the library does not name
        // (the reader's own status for a failed command, passed through).
        public static string StatusName(byte status)
        {
            switch (status) {
            case VMX_STATUS_OK: return "VMX_STATUS_OK";
            case VMX_STATUS_NO_CARD_OR_REFUSED: return "VMX_STATUS_NO_CARD_OR_REFUSED";
            case VMX_STATUS_PORT_OR_READER: return "VMX_STATUS_PORT_OR_READER";
            case VMX_STATUS_MODULE_ABSENT: return "VMX_STATUS_MODULE_ABSENT";
            case VMX_STATUS_NO_ANSWER: return "VMX_STATUS_NO_ANSWER";
            case VMX_STATUS_BAD_CRC: return "VMX_STATUS_BAD_CRC";
            case VMX_STATUS_CRC_MISSING: return "VMX_STATUS_CRC_MISSING";
            case VMX_STATUS_CARD_SWAPPED: return "VMX_STATUS_CARD_SWAPPED";
            case VMX_STATUS_RECHARGE_NO_CARD: return "VMX_STATUS_RECHARGE_NO_CARD";
            case VMX_STATUS_READ_FAILED: return "VMX_STATUS_READ_FAILED";
            case VMX_STATUS_SECTOR3_AUTH: return "VMX_STATUS_SECTOR3_AUTH";
            case VMX_STATUS_PURSE1_AUTH: return "VMX_STATUS_PURSE1_AUTH";
            case VMX_STATUS_SECTOR4_AUTH: return "VMX_STATUS_SECTOR4_AUTH";
            case VMX_STATUS_PURSE2_AUTH: return "VMX_STATUS_PURSE2_AUTH";
            case VMX_STATUS_WRITE_BLOCK12: return "VMX_STATUS_WRITE_BLOCK12";
            case VMX_STATUS_WRITE_BLOCK13: return "VMX_STATUS_WRITE_BLOCK13";
            case VMX_STATUS_WRITE_BLOCK14: return "VMX_STATUS_WRITE_BLOCK14";
            case VMX_STATUS_WRITE_PURSE_DATA: return "VMX_STATUS_WRITE_PURSE_DATA";
            case VMX_STATUS_WRITE_PURSE_VALUE: return "VMX_STATUS_WRITE_PURSE_VALUE";
            case VMX_STATUS_WRITE_KEY: return "VMX_STATUS_WRITE_KEY";
            case VMX_STATUS_WRITE_BLOCK18: return "VMX_STATUS_WRITE_BLOCK18";
            case VMX_STATUS_WRITE_BLOCK20: return "VMX_STATUS_WRITE_BLOCK20";
            case VMX_STATUS_WRITE_BLOCK21: return "VMX_STATUS_WRITE_BLOCK21";
            case VMX_STATUS_BAD_RECHARGE_TEXT: return "VMX_STATUS_BAD_RECHARGE_TEXT";
            default: return null;
            }
        }

        // The library's version text ("Quorvane Ver. 1.0.2 - Producao").
        public static string Version()
        {
            byte[] buffer = new byte[VersionBufferSize];
            getVersionInfo(buffer, (byte)(VersionBufferSize - 1));
            int length = System.Array.IndexOf(buffer, (byte)0);
            return Encoding.ASCII.GetString(buffer, 0, length < 0 ? buffer.Length : length);
        }
    }
}
