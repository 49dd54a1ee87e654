{ A 32-bit Windows program in Free Pascal that makes, through the unit
  bindings/delphi/Velmorandix.pas, the calls the example program leaves out or
  does not check, and prints one report line a call for the Wine test to
  compare with the card:
    version STATUS TEXT
    init STATUS
    has-card STATUS serial N
    read STATUS serial N value1 N value2 N
    image DIGITS          (what readCardSPTrans wrote, up to its NUL)
    image-end OK|OVERRUN  (whether the NUL came at ImageHexLength and nothing
                           after the unit's ImageBufferSize was touched)
    close STATUS
  usage: pascal_read PARAMS    (PARAMS as initApplication takes them)

  Compiled in Free Pascal's default mode, where Integer has 16 bits: the
  unit's balances are LongInt, as they must be in every mode. }
program PascalRead;

uses
  Velmorandix;

const
  { A few bytes past the unit's image buffer, which the call must leave. }
  GuardSize = 16;
  Untouched = '#';

var
  Params: AnsiString;
  Version: TVersionText;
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
  Status := getVersionInfo(@Version[0], VersionBufferSize - 1);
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
    Intact := Image[ImageHexLength] = #0;
    for I := ImageBufferSize to High(Image) - 1 do
      Intact := Intact and (Image[I] = Untouched);
    if Intact then
      WriteLn('image-end OK')
    else
      WriteLn('image-end OVERRUN');
  end;

  WriteLn('close ', closeApplication);
end.
