{ velmorandix for Delphi and Free Pascal: the eight functions of include/velmorandix.h.

  Add this unit to the host program's project. On Windows the program must be a 32-bit
  target, as velmorandix.dll is; elsewhere the unit links with libvelmorandix.so (Free
  Pascal: -Fl with the library's folder).

  The declarations read the same in Delphi and in Free Pascal's default, Delphi and ObjFPC
  modes: 32-bit values are LongInt and LongWord, which are 32 bits in every compiler and
  mode, where Integer is 16 bits in Free Pascal's default mode (a balance of 41550,
  R$ 415,50, would read as -23986).

  Call initApplication once, then any number of hasCard, readCardSPTrans and
  writeCardSPTrans, and closeApplication at the end, all from one thread. Every function
  returning a Byte returns a status: VMX_STATUS_OK (0), one of the VMX_STATUS_* codes
  below, or the reader's own status for a failed command. Operator messages go to standard
  output, each beginning with a line break and ending without one; set the environment
  variable VELMORANDIX_NO_PAUSE=1 to skip their pauses. }
unit Velmorandix;

interface

{ Guide begin }
const
{$IFDEF MSWINDOWS}
  VelmorandixLibrary = 'velmorandix.dll';
{$ELSE}
  VelmorandixLibrary = 'velmorandix';
{$ENDIF}
  ImageHexLength = 332;         { the card image: 166 bytes as hexadecimal }
  ImageBufferSize = 333;        { 332 digits and a NUL }
  MaxRechargeDigits = 2000;
  VersionBufferSize = 64;       { pass Size 63: no NUL is written }

type
  TCardImageText = array[0..ImageBufferSize - 1] of AnsiChar;
  TVersionText = array[0..VersionBufferSize - 1] of AnsiChar;

{ Params: e.g. '0;0;0;1:9600,8,0,0' }
function initApplication(Params: PAnsiChar): Byte; cdecl; external VelmorandixLibrary;
function closeApplication: Byte; cdecl; external VelmorandixLibrary;
function hasCard(var Serial: LongWord): Byte; cdecl; external VelmorandixLibrary;
{ HexImage: @Image[0] of a TCardImageText }
function readCardSPTrans(var Serial: LongWord; var Value1, Value2: LongInt;
  HexImage: PAnsiChar): Byte; cdecl; external VelmorandixLibrary;
{ Serial: the card's serial from readCardSPTrans; HexData: the host's recharge text }
function writeCardSPTrans(var Serial: LongWord; HexData: PAnsiChar; Unused: LongWord;
  var Value1, Value2: LongInt): Byte; cdecl; external VelmorandixLibrary;
{ Buffer: @Text[0] of a zeroed TVersionText, Size VersionBufferSize - 1; see VersionText }
function getVersionInfo(Buffer: PAnsiChar; Size: Byte): Byte; cdecl; external VelmorandixLibrary;
{ Text: 2 * Length + 1 characters }
function hexaToAsc(Data: PByte; Length: Word; Text: PAnsiChar): Word; cdecl;
  external VelmorandixLibrary;
{ Data: at least half as many bytes as Text has digits }
function ascToHexa(Text: PAnsiChar; Data: PByte): Word; cdecl; external VelmorandixLibrary;
{ Guide end }

{ The status bytes, as include/velmorandix.h names them. }
const
  VMX_STATUS_OK = 0;
  VMX_STATUS_NO_CARD_OR_REFUSED = 1;
  VMX_STATUS_PORT_OR_READER = 2;
  VMX_STATUS_MODULE_ABSENT = 3;
  VMX_STATUS_NO_ANSWER = 5;
  VMX_STATUS_BAD_CRC = 6;
  VMX_STATUS_CRC_MISSING = 7;
  VMX_STATUS_CARD_SWAPPED = 20;
  VMX_STATUS_RECHARGE_NO_CARD = 21;
  VMX_STATUS_READ_FAILED = 22;
  VMX_STATUS_SECTOR3_AUTH = 24;
  VMX_STATUS_PURSE1_AUTH = 25;
  VMX_STATUS_SECTOR4_AUTH = 26;
  VMX_STATUS_PURSE2_AUTH = 27;
  VMX_STATUS_WRITE_BLOCK12 = 28;
  VMX_STATUS_WRITE_BLOCK13 = 29;
  VMX_STATUS_WRITE_BLOCK14 = 30;
  VMX_STATUS_WRITE_PURSE_DATA = 31;
  VMX_STATUS_WRITE_PURSE_VALUE = 33;
  VMX_STATUS_WRITE_KEY = 34;
  VMX_STATUS_WRITE_BLOCK18 = 37;
  VMX_STATUS_WRITE_BLOCK20 = 44;
  VMX_STATUS_WRITE_BLOCK21 = 45;
  VMX_STATUS_BAD_RECHARGE_TEXT = 46;

{ The name of a status byte's constant, or '' for a code the library does not name (the
  reader's own status for a failed command, passed through). }
function StatusName(Status: Byte): AnsiString;

{ The library's version text ('Quorvane Ver. 1.0.2 - Producao'). }
function VersionText: AnsiString;

implementation

function StatusName(Status: Byte): AnsiString;
begin
  case Status of
    VMX_STATUS_OK: StatusName := 'VMX_STATUS_OK';
    VMX_STATUS_NO_CARD_OR_REFUSED: StatusName := 'VMX_STATUS_NO_CARD_OR_REFUSED';
    VMX_STATUS_PORT_OR_READER: StatusName := 'VMX_STATUS_PORT_OR_READER';
    VMX_STATUS_MODULE_ABSENT: StatusName := 'VMX_STATUS_MODULE_ABSENT';
    VMX_STATUS_NO_ANSWER: StatusName := 'VMX_STATUS_NO_ANSWER';
    VMX_STATUS_BAD_CRC: StatusName := 'VMX_STATUS_BAD_CRC';
    VMX_STATUS_CRC_MISSING: StatusName := 'VMX_STATUS_CRC_MISSING';
    VMX_STATUS_CARD_SWAPPED: StatusName := 'VMX_STATUS_CARD_SWAPPED';
    VMX_STATUS_RECHARGE_NO_CARD: StatusName := 'VMX_STATUS_RECHARGE_NO_CARD';
    VMX_STATUS_READ_FAILED: StatusName := 'VMX_STATUS_READ_FAILED';
    VMX_STATUS_SECTOR3_AUTH: StatusName := 'VMX_STATUS_SECTOR3_AUTH';
    VMX_STATUS_PURSE1_AUTH: StatusName := 'VMX_STATUS_PURSE1_AUTH';
    VMX_STATUS_SECTOR4_AUTH: StatusName := 'VMX_STATUS_SECTOR4_AUTH';
    VMX_STATUS_PURSE2_AUTH: StatusName := 'VMX_STATUS_PURSE2_AUTH';
    VMX_STATUS_WRITE_BLOCK12: StatusName := 'VMX_STATUS_WRITE_BLOCK12';
    VMX_STATUS_WRITE_BLOCK13: StatusName := 'VMX_STATUS_WRITE_BLOCK13';
    VMX_STATUS_WRITE_BLOCK14: StatusName := 'VMX_STATUS_WRITE_BLOCK14';
    VMX_STATUS_WRITE_PURSE_DATA: StatusName := 'VMX_STATUS_WRITE_PURSE_DATA';
    VMX_STATUS_WRITE_PURSE_VALUE: StatusName := 'VMX_STATUS_WRITE_PURSE_VALUE';
    VMX_STATUS_WRITE_KEY: StatusName := 'VMX_STATUS_WRITE_KEY';
    VMX_STATUS_WRITE_BLOCK18: StatusName := 'VMX_STATUS_WRITE_BLOCK18';
    VMX_STATUS_WRITE_BLOCK20: StatusName := 'VMX_STATUS_WRITE_BLOCK20';
    VMX_STATUS_WRITE_BLOCK21: StatusName := 'VMX_STATUS_WRITE_BLOCK21';
    VMX_STATUS_BAD_RECHARGE_TEXT: StatusName := 'VMX_STATUS_BAD_RECHARGE_TEXT';
  else
    StatusName := '';
  end;
end;

function VersionText: AnsiString;
var
  Text: TVersionText;
  I: LongInt;
begin
  for I := 0 to VersionBufferSize - 1 do
    Text[I] := #0;
  getVersionInfo(@Text[0], VersionBufferSize - 1);
  VersionText := AnsiString(PAnsiChar(@Text[0]));
end;

end.
