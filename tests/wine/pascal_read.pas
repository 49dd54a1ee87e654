{ A 32-bit Windows program in Free Pascal that reads the card through
  velmorandix.dll, declared as a Pascal program declares it (external,
  cdecl), and prints one report line a call for the Wine test to compare
  with the card:
    version STATUS TEXT
    init STATUS
    has-card STATUS serial N
    read STATUS serial N value1 N value2 N
    image DIGITS          (what readCardSPTrans wrote, up to its NUL)
    image-end OK|OVERRUN  (whether the NUL came at 332 and nothing after it
                           was touched)
    close STATUS
  usage: pascal_read PARAMS    (PARAMS as initApplication takes them)

  Compiled in Free Pascal's default mode, where Integer has 16 bits: the
  balances are LongInt, as they must be in every mode. }
program PascalRead;

const
  VelmorandixDll = 'velmorandix.dll';
  ImageDigits = 332;
  { The image buffer, and a few bytes past it that the call must leave. }
  ImageBufferSize = ImageDigits + 1;
  GuardSize = 16;
  Untouched = '#';

function initApplication(Params: PAnsiChar): Byte; cdecl; external VelmorandixDll;
function closeApplication: Byte; cdecl; external VelmorandixDll;
function hasCard(var Serial: LongWord): Byte; cdecl; external VelmorandixDll;
function readCardSPTrans(var Serial: LongWord; var Value1, Value2: LongInt;
  HexImage: PAnsiChar): Byte; cdecl; external VelmorandixDll;
function getVersionInfo(Buffer: PAnsiChar; Size: Byte): Byte; cdecl; external VelmorandixDll;

var
  Params: AnsiString;
  Version: array[0..63] of AnsiChar;
  Image: array[0..ImageBufferSize + GuardSize - 1] of AnsiChar;
  Serial: LongWord;
  Value1, Value2: LongInt;
  Status: Byte;
  Intact: Boolean;
  I: LongInt;

begin
  if ParamCount <> 1 then
  begin
    WriteLn('usage: pascal_read PARAMS');
    Halt(2);
  end;

  FillChar(Version, SizeOf(Version), 0);
  Status := getVersionInfo(@Version[0], SizeOf(Version) - 1);
  WriteLn('version ', Status, ' ', PAnsiChar(@Version[0]));

  Params := ParamStr(1);
  WriteLn('init ', initApplication(PAnsiChar(Params)));

  Serial := 0;
  Status := hasCard(Serial);
  WriteLn('has-card ', Status, ' serial ', Serial);

  Serial := 0;
  Value1 := -1;
  Value2 := -1;
  FillChar(Image, SizeOf(Image), Untouched);
  Status := readCardSPTrans(Serial, Value1, Value2, @Image[0]);
  WriteLn('read ', Status, ' serial ', Serial, ' value1 ', Value1, ' value2 ', Value2);
  if Status = 0 then
  begin
    Image[High(Image)] := #0; { a bound for the text, whatever the call did }
    WriteLn('image ', PAnsiChar(@Image[0]));
    Intact := Image[ImageDigits] = #0;
    for I := ImageBufferSize to High(Image) - 1 do
      Intact := Intact and (Image[I] = Untouched);
    if Intact then
      WriteLn('image-end OK')
    else
      WriteLn('image-end OVERRUN');
  end;

  WriteLn('close ', closeApplication);
end.
